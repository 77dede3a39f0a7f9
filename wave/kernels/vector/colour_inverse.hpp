// The colour row kernel of YuvToRgbPlanes, written once for every vector
// set (V: the set's lanes), exact to the bit against YuvToRgbRow;
// avx2/exact.hpp gives the method. Per element:
//   R = Y + V*c1       |R_ext - X| <= 2^-64 (|V c1| + |R|)      margin 2^-62 (|Y| + |V c1|)
//   B = Y + U*c2       likewise
//   G = ((Y - R*c3) - B*c4) * c5, from R and B as stored; with the reference's
//       P1 = R*c3, T1 = Y - P1, P2 = B*c4, T2 = T1 - P2 each rounded:
//       |G_ext - X| <= 2^-64 c5 (|P1| + |T1| + |P2| + 2|T2|)    margin twice that
// (c1 = 1.140251, c2 = 2.028398, c3 = 0.3, c4 = 0.11, c5 = 1.694915, all
// extended constants held as double pairs). A lane whose R, B or G fails
// its test is recomputed whole by the reference, and so is a vector with
// an operand beyond 2^1000, infinite or NaN.
#pragma once

#include <cstddef>

#include "common/numeric.hpp"
#include "kernels/vector/split_constants.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/vector/lane_arithmetic.hpp"
#include "transform/colour_rows.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

constexpr simd::Split kColourV = simd::SplitExtended(numeric::portable::kRFromV);
constexpr simd::Split kColourU = simd::SplitExtended(numeric::portable::kBFromU);
constexpr simd::Split kColourR = simd::SplitExtended(numeric::portable::kYFromR);
constexpr simd::Split kColourB = simd::SplitExtended(numeric::portable::kYFromB);
constexpr simd::Split kColourG = simd::SplitExtended(numeric::portable::kGFromRest);

template <class V>
struct ColourInverse {
  using D = typename V::D;
  using M = typename V::M;

  // y + c * w, rounded as the reference rounds it where ok.
  static D AddProduct(D y, D c, simd::Split w, M& ok) {
    const D wh = V::Splat(w.hi);
    const D p = V::Mul(c, wh);
    const D e = V::MulSub(c, wh, p);
    const D q = V::Mul(c, V::Splat(w.lo));
    D s, t;
    TwoSum<V>(y, p, s, t);
    const D lo = V::Add(V::Add(e, q), t);
    D hi, lo2;
    TwoSum<V>(s, lo, hi, lo2);
    ok = Settled<V>(hi, lo2, V::Mul(V::Add(V::Abs(y), V::Abs(p)), V::Splat(0x1p-62)));
    return hi;
  }

  static D Green(D y, D r, D b, M& ok) {
    const D rh = V::Splat(kColourR.hi), bh = V::Splat(kColourB.hi);
    const D p1 = V::Mul(r, rh);
    const D e1 = V::MulSub(r, rh, p1);
    const D q1 = V::Mul(r, V::Splat(kColourR.lo));
    const D p2 = V::Mul(b, bh);
    const D e2 = V::MulSub(b, bh, p2);
    const D q2 = V::Mul(b, V::Splat(kColourB.lo));
    D s1, t1, s2, t2;
    TwoSum<V>(y, V::Negate(p1), s1, t1);
    TwoSum<V>(s1, V::Negate(p2), s2, t2);
    const D lo = V::Sub(V::Add(t1, t2), V::Add(V::Add(e1, e2), V::Add(q1, q2)));
    D sh, sl;
    TwoSum<V>(s2, lo, sh, sl);
    const D gh = V::Splat(kColourG.hi);
    const D p = V::Mul(sh, gh);
    const D e = V::MulSub(sh, gh, p);
    const D lo2 = V::MulAdd(sh, V::Splat(kColourG.lo), V::MulAdd(sl, gh, e));
    D hi, lo3;
    FastTwoSum<V>(p, lo2, hi, lo3);
    const D terms =
        V::Add(V::Add(V::Abs(p1), V::Abs(s1)), V::Add(V::Abs(p2), V::Add(V::Abs(s2), V::Abs(s2))));
    ok = Settled<V>(hi, lo3, V::Mul(terms, V::Splat(kColourG.hi * 0x1p-63)));
    return hi;
  }

  // YuvToRgbRow; the last count % N elements go to Tail (a narrower set's
  // kernel, or the reference).
  template <auto Tail>
  static void Row(const double* y, const double* u, const double* v, double* red, double* green,
                  double* blue, std::size_t count) {
    constexpr unsigned N = V::kLanes;
    std::size_t i = 0;
    for (; i + N <= count; i += N) {
      const D yy = V::Load(y + i), uu = V::Load(u + i), vv = V::Load(v + i);
      if (V::AnyBeyond(yy, uu, vv, 0x1p1000)) {
        transform::YuvToRgbRow(y + i, u + i, v + i, red + i, green + i, blue + i, N);
        continue;
      }
      M okR, okB, okG;
      const D r = AddProduct(yy, vv, kColourV, okR);
      const D b = AddProduct(yy, uu, kColourU, okB);
      // R and B below 2^1001 each, so G's products stay far from overflow.
      const D g = Green(yy, r, b, okG);
      V::Store(red + i, r);
      V::Store(blue + i, b);
      V::Store(green + i, g);
      const unsigned ok = V::Bits(V::And(V::And(okR, okB), okG));
      if (ok != V::kAllLanes)
        for (std::size_t lane = 0; lane < N; ++lane)
          if (!(ok & (1u << lane)))
            transform::YuvToRgbRow(y + i + lane, u + i + lane, v + i + lane, red + i + lane,
                                   green + i + lane, blue + i + lane, 1);
    }
    if (i < count) Tail(y + i, u + i, v + i, red + i, green + i, blue + i, count - i);
  }
};

}  // namespace
}  // namespace wave::kernels

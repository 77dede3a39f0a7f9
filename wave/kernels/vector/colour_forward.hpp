// The colour row kernels of the encoders, written once for every vector set
// (V: the set's lanes): Y, U and V (or one of them) for N samples at once,
// the same doubles bit for bit as the x87 kernel.
//
// Each formula's exact value X is formed as a sum of doubles with
// error-free transformations (the extended constants split into two
// doubles, products by FMA, sums by TwoSum), and X + m and X - m are
// rounded; where the two agree, that double is the stored result. m covers
// every rounding of the x87 kernel to 64 bits:
//   Y = (r*cR + g*cG) + b*cB: three products and two sums, each moved by at
//     most 2^-64 of M = |r*cR| + |g*cG| + |b*cB|; m = 1.5 * 2^-62 * M.
//   U = (b - y) * cU, V = (r - y) * cV from the stored y: a difference and a
//     product, at most 2^-63 |X| together; m = 2^-62 |b - y| * cU.
// Lanes where the roundings differ (about one pixel in a hundred for
// random samples, a few in a thousand per formula) are recomputed whole by
// the scalar reference. Exact zeros (all
// three inputs zero for Y, b = y for U) take the sign of the double
// arithmetic, which is the x87 kernel's. Vectors with an input above 2^1000,
// infinite or NaN, or non-zero below 2^-900, go to the reference whole:
// with the others every intermediate is finite, and every product's error
// term a normal double or zero.

#pragma once

#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"
#include "kernels/vector/split_constants.hpp"
#include "kernels/encode_kernels.hpp"
#include "kernels/vector/lane_arithmetic.hpp"
#include "transform/colour_rows.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

using simd::Split;

constexpr Split kForwardR = simd::SplitExtended(numeric::portable::kYFromR);
constexpr Split kForwardG = simd::SplitExtended(numeric::portable::kYFromG);
constexpr Split kForwardB = simd::SplitExtended(numeric::portable::kYFromB);
constexpr Split kForwardU = simd::SplitExtended(numeric::portable::kUScale);
constexpr Split kForwardV = simd::SplitExtended(numeric::portable::kVScale);

// Y of bytes needs no rounding but the last. Each constant is cut at
// 2^-45 into hi (at most 45 bits) and lo (the remaining bits below 2^-45,
// at most 22 of them). A byte times hi is then a whole multiple of 2^-45
// below 2^8, and the sum of the three such products too: every partial sum
// fits the 53 bits of a double, so the FMAs chaining them round nothing.
// Likewise the lo products and their sum are multiples of 2^-67 below
// 2^-35. hi + lo, rounded once, is therefore the double nearest the exact Y,
// which is the reference's on every colour (the kernel tests check all
// 2^24 of them: none lies close enough to a midpoint between doubles for
// the reference's roundings to 64 bits to matter).
constexpr Split CutAt2ToMinus45(const numeric::ExtendedConstant& v) { return simd::CutAt(v, -45); }
constexpr Split kByteR = CutAt2ToMinus45(numeric::portable::kYFromR);
constexpr Split kByteG = CutAt2ToMinus45(numeric::portable::kYFromG);
constexpr Split kByteB = CutAt2ToMinus45(numeric::portable::kYFromB);
static_assert(simd::SumsTo(kByteR, numeric::portable::kYFromR) &&
              simd::SumsTo(kByteG, numeric::portable::kYFromG) &&
              simd::SumsTo(kByteB, numeric::portable::kYFromB));

template <class V>
struct ColourForward {
  using D = typename V::D;
  using M = typename V::M;

  // v * w as p + e, to about 2^-105 of it.
  static void Product(D v, Split w, D& p, D& e) {
    const D wh = V::Splat(w.hi);
    p = V::Mul(v, wh);
    e = V::MulAdd(v, V::Splat(w.lo), V::MulSub(v, wh, p));
  }

  static D LumaOfBytes(D r, D g, D b) {
    const D hi = V::MulAdd(b, V::Splat(kByteB.hi),
                           V::MulAdd(g, V::Splat(kByteG.hi), V::Mul(r, V::Splat(kByteR.hi))));
    const D lo = V::MulAdd(b, V::Splat(kByteB.lo),
                           V::MulAdd(g, V::Splat(kByteG.lo), V::Mul(r, V::Splat(kByteR.lo))));
    return V::Add(hi, lo);
  }

  static D Luma(D r, D g, D b, M& bad) {
    D p1, e1, p2, e2, p3, e3;
    Product(r, kForwardR, p1, e1);
    Product(g, kForwardG, p2, e2);
    Product(b, kForwardB, p3, e3);
    D s1, t1, s2, t2;
    TwoSum<V>(p1, p2, s1, t1);
    TwoSum<V>(s1, p3, s2, t2);
    const D lo = V::Add(V::Add(t1, t2), V::Add(V::Add(e1, e2), e3));
    const D size = V::Add(V::Add(V::Abs(p1), V::Abs(p2)), V::Abs(p3));
    const D m = V::Mul(size, V::Splat(0x1.8p-62));
    const D up = V::Add(s2, V::Add(lo, m));
    const D down = V::Add(s2, V::Sub(lo, m));
    const M nonZero = V::AndDiffer(V::AllSet(), size, V::Zero());
    bad = V::Or(bad, V::AndDiffer(nonZero, up, down));
    return V::Select(nonZero, s2, up);
  }

// (c - y) * w, with c - y rounded to 64 bits first. From a byte c, c - y
// needs no rounding (c is a whole number below 2^8 and y a double of at
// least 0.11 or zero, so the difference spans at most 64 bits), and the
// margin need only cover the product's rounding. Nor is a zero difference
// special from bytes: c = y gives +0 (never -0), for which the sum and its
// bounds are all +0, the reference's zero.
  template <bool FromBytes = false>
  static D Difference(D c, D y, Split w, M& bad) {
    D d, dt;
    TwoSum<V>(c, V::Negate(y), d, dt);
    const D wh = V::Splat(w.hi);
    const D corr = V::MulAdd(dt, wh, V::Mul(d, V::Splat(w.lo)));
    const D m = V::Mul(V::Abs(d), V::Splat(w.hi * (FromBytes ? 0x1p-63 : 0x1p-62)));
    const D up = V::MulAdd(d, wh, V::Add(corr, m));
    const D down = V::MulAdd(d, wh, V::Sub(corr, m));
    if constexpr (FromBytes) {
      bad = V::Or(bad, V::AndDiffer(V::AllSet(), up, down));
      return up;
    }
    const M nonZero = V::AndDiffer(V::AllSet(), d, V::Zero());
    bad = V::Or(bad, V::AndDiffer(nonZero, up, down));
    return V::Select(nonZero, d, up);
  }

// The rows of RgbToYuvRow (Channel -1: out[0..2] take Y, U, V) or of
// RgbToChannelRow (Channel 0, 1 or 2: out[0] takes that output alone, and
// only what it needs is computed).
  template <int Channel>
  static void Rows(const double* red, const double* green, const double* blue,
                   double* const out[3], std::size_t count) {
    constexpr unsigned N = V::kLanes;
    constexpr int kOutputs = Channel < 0 ? 3 : 1;
    // The scalar reference for n elements from element `at`.
    auto reference = [&](const double* r, const double* g, const double* b, std::size_t at,
                         std::size_t n) {
      if constexpr (Channel < 0)
        transform::RgbToYuvRow(r, g, b, out[0] + at, out[1] + at, out[2] + at, n);
      else
        transform::RgbToChannelRow(r, g, b, out[0] + at, n, Channel);
    };
    std::size_t i = 0;
    for (; i + N <= count; i += N) {
      const D r = V::Load(red + i);
      const D g = V::Load(green + i);
      const D b = V::Load(blue + i);
      // Lanes that are huge (above 2^1000), infinite, NaN, or tiny (below
      // 2^-900) but not zero.
      if (V::AnyOutside(r, g, b, 0x1p-900, 0x1p1000)) {
        reference(red + i, green + i, blue + i, i, N);
        continue;
      }
      M bad = V::NoneSet();
      D results[3];
      results[0] = Luma(r, g, b, bad);
      if constexpr (Channel < 0) {
        results[1] = Difference(b, results[0], kForwardU, bad);
        results[2] = Difference(r, results[0], kForwardV, bad);
      } else if constexpr (Channel == 1) {
        results[0] = Difference(b, results[0], kForwardU, bad);
      } else if constexpr (Channel == 2) {
        results[0] = Difference(r, results[0], kForwardV, bad);
      }
      const unsigned redo = V::Bits(bad);
      if (redo == 0) {
        for (int o = 0; o < kOutputs; ++o) V::Store(out[o] + i, results[o]);
        continue;
      }
      // The outputs may overwrite the inputs: the reference works from copies.
      alignas(64) double rs[N], gs[N], bs[N];
      V::Store(rs, r);
      V::Store(gs, g);
      V::Store(bs, b);
      for (int o = 0; o < kOutputs; ++o) V::Store(out[o] + i, results[o]);
      for (unsigned lane = 0; lane < N; ++lane)
        if (redo & (1u << lane)) reference(rs + lane, gs + lane, bs + lane, i + lane, 1);
    }
    if (i < count) reference(red + i, green + i, blue + i, i, count - i);
  }

  // V::kPixels pixels at a time (V::LoadPixels: widened, gathered per
  // channel and converted, exactly, to doubles), then Y, U and V as Rows
  // computes them (Y by LumaOfBytes, exact but for its one rounding; U and
  // V by Difference with the margin of one rounding). Bytes need no range
  // test: every operand is finite, and every one that is not zero
  // (samples, Y, B - Y, R - Y) is at least 2^-60 in size.
  static void BytesToYuv(const std::uint8_t* pixels, double* y, double* u, double* v,
                         std::size_t count) {
    const std::size_t x =
        ForEachPixelVector(pixels, count, [&](std::size_t at, D r, D g, D b) {
          M bad = V::NoneSet();
          const D luma = LumaOfBytes(r, g, b);
          V::Store(y + at, luma);
          V::Store(u + at, Difference<true>(b, luma, kForwardU, bad));
          V::Store(v + at, Difference<true>(r, luma, kForwardV, bad));
          for (unsigned lane = 0, redo = V::Bits(bad); redo != 0; ++lane, redo >>= 1)
            if (redo & 1u)
              transform::RgbBytesToYuvRow(pixels + 3 * (at + lane), y + at + lane,
                                          u + at + lane, v + at + lane, 1);
        });
    if (x < count) transform::RgbBytesToYuvRow(pixels + 3 * x, y + x, u + x, v + x, count - x);
  }

  static void SplitBytes(const std::uint8_t* pixels, double* red, double* green, double* blue,
                         std::size_t count) {
    const std::size_t x =
        ForEachPixelVector(pixels, count, [&](std::size_t at, D r, D g, D b) {
          V::Store(red + at, r);
          V::Store(green + at, g);
          V::Store(blue + at, b);
        });
    transform::SplitRgbRow(pixels + 3 * x, red + x, green + x, blue + x, count - x);
  }

 private:
  // Loads the pixels V::kPixels at a time (V::LoadPixels) and hands each
  // vector of them, by channel, to `body` with the index of its first
  // pixel; returns where the pixels the loads could not take begin (a load
  // reads V::kPixelBytesRead bytes, which may pass its pixels).
  template <typename Body>
  static std::size_t ForEachPixelVector(const std::uint8_t* pixels, std::size_t count,
                                        Body&& body) {
    constexpr unsigned N = V::kLanes;
    constexpr std::size_t kPixels = V::kPixels;
    std::size_t x = 0;
    for (; x + kPixels <= count && 3 * x + V::kPixelBytesRead <= 3 * count; x += kPixels) {
      D r[kPixels / N], g[kPixels / N], b[kPixels / N];
      V::LoadPixels(pixels + 3 * x, r, g, b);
      for (std::size_t h = 0; h < kPixels / N; ++h) body(x + h * N, r[h], g[h], b[h]);
    }
    return x;
  }
};

}  // namespace
}  // namespace wave::kernels

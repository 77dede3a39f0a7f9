// AVX2 + FMA colour row kernel of YuvToRgbPlanes, exact to the bit against
// YuvToRgbRow; avx2/exact.hpp gives the method. Per element:
//   R = Y + V*c1       |R_ext - X| <= 2^-64 (|V c1| + |R|)      margin 2^-62 (|Y| + |V c1|)
//   B = Y + U*c2       likewise
//   G = ((Y - R*c3) - B*c4) * c5, from R and B as stored; with the reference's
//       P1 = R*c3, T1 = Y - P1, P2 = B*c4, T2 = T1 - P2 each rounded:
//       |G_ext - X| <= 2^-64 c5 (|P1| + |T1| + |P2| + 2|T2|)    margin twice that
// (c1 = 1.140251, c2 = 2.028398, c3 = 0.3, c4 = 0.11, c5 = 1.694915, all
// extended constants held as double pairs). A lane whose R, B or G fails
// its test is recomputed whole by the reference.

#include <immintrin.h>

#include <cstddef>

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/avx2/exact.hpp"

namespace wave::kernels {

namespace {

using namespace simd;

constexpr Split kV = SplitExtended(numeric::kRFromV);
constexpr Split kU = SplitExtended(numeric::kBFromU);
constexpr Split kR = SplitExtended(numeric::kYFromR);
constexpr Split kB = SplitExtended(numeric::kYFromB);
constexpr Split kG = SplitExtended(numeric::kGFromRest);

// y + c * w, rounded as the reference rounds it when ok.
inline __m256d AddProduct(__m256d y, __m256d c, Split w, __m256d& ok) {
  const __m256d wh = Splat(w.hi);
  const __m256d p = _mm256_mul_pd(c, wh);
  const __m256d e = _mm256_fmsub_pd(c, wh, p);
  const __m256d q = _mm256_mul_pd(c, Splat(w.lo));
  __m256d s, t;
  TwoSum(y, p, s, t);
  const __m256d lo = _mm256_add_pd(_mm256_add_pd(e, q), t);
  __m256d hi, lo2;
  TwoSum(s, lo, hi, lo2);
  const __m256d margin = _mm256_mul_pd(_mm256_add_pd(Abs(y), Abs(p)), Splat(0x1p-62));
  ok = Settled(hi, lo2, margin);
  return hi;
}

inline __m256d Green(__m256d y, __m256d r, __m256d b, __m256d& ok) {
  const __m256d rh = Splat(kR.hi), bh = Splat(kB.hi);
  const __m256d p1 = _mm256_mul_pd(r, rh);
  const __m256d e1 = _mm256_fmsub_pd(r, rh, p1);
  const __m256d q1 = _mm256_mul_pd(r, Splat(kR.lo));
  const __m256d p2 = _mm256_mul_pd(b, bh);
  const __m256d e2 = _mm256_fmsub_pd(b, bh, p2);
  const __m256d q2 = _mm256_mul_pd(b, Splat(kB.lo));
  __m256d s1, t1, s2, t2;
  TwoSum(y, Negate(p1), s1, t1);
  TwoSum(s1, Negate(p2), s2, t2);
  const __m256d lo =
      _mm256_sub_pd(_mm256_add_pd(t1, t2), _mm256_add_pd(_mm256_add_pd(e1, e2), _mm256_add_pd(q1, q2)));
  __m256d sh, sl;
  TwoSum(s2, lo, sh, sl);
  const __m256d gh = Splat(kG.hi);
  const __m256d p = _mm256_mul_pd(sh, gh);
  const __m256d e = _mm256_fmsub_pd(sh, gh, p);
  const __m256d lo2 = _mm256_fmadd_pd(sh, Splat(kG.lo), _mm256_fmadd_pd(sl, gh, e));
  __m256d hi, lo3;
  FastTwoSum(p, lo2, hi, lo3);
  const __m256d terms = _mm256_add_pd(_mm256_add_pd(Abs(p1), Abs(s1)),
                                      _mm256_add_pd(Abs(p2), _mm256_add_pd(Abs(s2), Abs(s2))));
  ok = Settled(hi, lo3, _mm256_mul_pd(terms, Splat(kG.hi * 0x1p-63)));
  return hi;
}

}  // namespace

void YuvToRgbRowAvx2(const double* y, const double* u, const double* v, double* red,
                     double* green, double* blue, std::size_t count) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d yy = _mm256_loadu_pd(y + i);
    const __m256d uu = _mm256_loadu_pd(u + i);
    const __m256d vv = _mm256_loadu_pd(v + i);
    if (AnyWild(yy, uu, vv)) {
      transform::YuvToRgbRow(y + i, u + i, v + i, red + i, green + i, blue + i, 4);
      continue;
    }
    __m256d okR, okB, okG;
    const __m256d r = AddProduct(yy, vv, kV, okR);
    const __m256d b = AddProduct(yy, uu, kU, okB);
    // R and B below 2^1001 each, so G's products stay far from overflow.
    const __m256d g = Green(yy, r, b, okG);
    _mm256_storeu_pd(red + i, r);
    _mm256_storeu_pd(blue + i, b);
    _mm256_storeu_pd(green + i, g);
    const int ok = Mask(_mm256_and_pd(_mm256_and_pd(okR, okB), okG));
    if (ok != 0xF)
      for (std::size_t lane = 0; lane < 4; ++lane)
        if (!(ok & (1 << lane)))
          transform::YuvToRgbRow(y + i + lane, u + i + lane, v + i + lane, red + i + lane,
                                 green + i + lane, blue + i + lane, 1);
  }
  if (i < count)
    transform::YuvToRgbRow(y + i, u + i, v + i, red + i, green + i, blue + i, count - i);
}

}  // namespace wave::kernels

// AVX2 + FMA colour row kernel of RgbToYuvPlanes, exact to the bit against
// RgbToYuvRow; exact_avx2.hpp gives the method. Per element, with the
// extended constants c1 = 0.3, c2 = 0.59, c3 = 0.11, c4 = 0.493, c5 = 0.877
// held as double pairs:
//   Y = (R*c1 + G*c2) + B*c3: five roundings, |Y_ext - X| <= 3 * 2^-64 M with
//       M = |R c1| + |G c2| + |B c3|; margin 2^-62 M
//   U = (B - Y) * c4 from the stored Y: |U_ext - X| <= 2^-63 c4 (|B| + |Y|);
//       margin twice that; V = (R - Y) * c5 likewise.
// A lane that fails a test is recomputed whole by the reference.

#include <immintrin.h>

#include <cstddef>

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"
#include "transform/encode_kernels.hpp"
#include "transform/exact_avx2.hpp"

namespace wave::kernels {

namespace {

using namespace simd;

constexpr Split kR = SplitExtended(numeric::kYFromR);
constexpr Split kG = SplitExtended(numeric::kYFromG);
constexpr Split kB = SplitExtended(numeric::kYFromB);
constexpr Split kU = SplitExtended(numeric::kUScale);
constexpr Split kV = SplitExtended(numeric::kVScale);

struct Product {
  __m256d p, e, q;  // c*w = p + e + q (q rounded)
};
inline Product Multiply(__m256d c, Split w) {
  const __m256d wh = Splat(w.hi);
  const __m256d p = _mm256_mul_pd(c, wh);
  return {p, _mm256_fmsub_pd(c, wh, p), _mm256_mul_pd(c, Splat(w.lo))};
}

inline __m256d Luma(__m256d r, __m256d g, __m256d b, __m256d& ok) {
  const Product pr = Multiply(r, kR), pg = Multiply(g, kG), pb = Multiply(b, kB);
  __m256d s, t, s2, t2;
  TwoSum(pr.p, pg.p, s, t);
  TwoSum(s, pb.p, s2, t2);
  const __m256d lo = _mm256_add_pd(
      _mm256_add_pd(t, t2),
      _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(pr.e, pg.e), pb.e),
                    _mm256_add_pd(_mm256_add_pd(pr.q, pg.q), pb.q)));
  __m256d hi, lo2;
  TwoSum(s2, lo, hi, lo2);
  const __m256d m = _mm256_add_pd(_mm256_add_pd(Abs(pr.p), Abs(pg.p)), Abs(pb.p));
  ok = Settled(hi, lo2, _mm256_mul_pd(m, Splat(0x1p-62)));
  return hi;
}

// (c - y) * w
inline __m256d Difference(__m256d c, __m256d y, Split w, __m256d& ok) {
  __m256d s, t;
  TwoSum(c, Negate(y), s, t);
  const __m256d wh = Splat(w.hi);
  const __m256d p = _mm256_mul_pd(s, wh);
  const __m256d e = _mm256_fmsub_pd(s, wh, p);
  const __m256d lo = _mm256_fmadd_pd(s, Splat(w.lo), _mm256_fmadd_pd(t, wh, e));
  __m256d hi, lo2;
  FastTwoSum(p, lo, hi, lo2);
  ok = Settled(hi, lo2, _mm256_mul_pd(_mm256_add_pd(Abs(c), Abs(y)), Splat(w.hi * 0x1p-62)));
  return hi;
}

}  // namespace

void RgbToYuvRowAvx2(const double* red, const double* green, const double* blue, double* y,
                     double* u, double* v, std::size_t count) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d r = _mm256_loadu_pd(red + i);
    const __m256d g = _mm256_loadu_pd(green + i);
    const __m256d b = _mm256_loadu_pd(blue + i);
    if (AnyWild(r, g, b)) {
      transform::RgbToYuvRow(red + i, green + i, blue + i, y + i, u + i, v + i, 4);
      continue;
    }
    __m256d okY, okU, okV;
    const __m256d luma = Luma(r, g, b, okY);
    const __m256d uu = Difference(b, luma, kU, okU);
    const __m256d vv = Difference(r, luma, kV, okV);
    _mm256_storeu_pd(y + i, luma);
    _mm256_storeu_pd(u + i, uu);
    _mm256_storeu_pd(v + i, vv);
    const int ok = Mask(_mm256_and_pd(_mm256_and_pd(okY, okU), okV));
    if (ok != 0xF)
      for (std::size_t lane = 0; lane < 4; ++lane)
        if (!(ok & (1 << lane)))
          transform::RgbToYuvRow(red + i + lane, green + i + lane, blue + i + lane, y + i + lane,
                                 u + i + lane, v + i + lane, 1);
  }
  if (i < count) transform::RgbToYuvRow(red + i, green + i, blue + i, y + i, u + i, v + i, count - i);
}

}  // namespace wave::kernels

// AVX-512 colour row kernel of YuvToRgbPlanes: avx2/colour_inverse.cpp on
// eight lanes, with the same formulas, bounds and margins.

#include <immintrin.h>

#include <cstddef>

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/avx2/exact.hpp"
#include "kernels/avx512/exact.hpp"

namespace wave::kernels {

namespace {

using namespace simd512;
using simd::Split;

constexpr Split kV = simd::SplitExtended(numeric::kRFromV);
constexpr Split kU = simd::SplitExtended(numeric::kBFromU);
constexpr Split kR = simd::SplitExtended(numeric::kYFromR);
constexpr Split kB = simd::SplitExtended(numeric::kYFromB);
constexpr Split kG = simd::SplitExtended(numeric::kGFromRest);

inline __m512d AddProduct(__m512d y, __m512d c, Split w, __mmask8& ok) {
  const __m512d wh = Splat(w.hi);
  const __m512d p = _mm512_mul_pd(c, wh);
  const __m512d e = _mm512_fmsub_pd(c, wh, p);
  const __m512d q = _mm512_mul_pd(c, Splat(w.lo));
  __m512d s, t;
  TwoSum(y, p, s, t);
  const __m512d lo = _mm512_add_pd(_mm512_add_pd(e, q), t);
  __m512d hi, lo2;
  TwoSum(s, lo, hi, lo2);
  ok = Settled(hi, lo2, _mm512_mul_pd(_mm512_add_pd(Abs(y), Abs(p)), Splat(0x1p-62)));
  return hi;
}

inline __m512d Green(__m512d y, __m512d r, __m512d b, __mmask8& ok) {
  const __m512d rh = Splat(kR.hi), bh = Splat(kB.hi);
  const __m512d p1 = _mm512_mul_pd(r, rh);
  const __m512d e1 = _mm512_fmsub_pd(r, rh, p1);
  const __m512d q1 = _mm512_mul_pd(r, Splat(kR.lo));
  const __m512d p2 = _mm512_mul_pd(b, bh);
  const __m512d e2 = _mm512_fmsub_pd(b, bh, p2);
  const __m512d q2 = _mm512_mul_pd(b, Splat(kB.lo));
  __m512d s1, t1, s2, t2;
  TwoSum(y, Negate(p1), s1, t1);
  TwoSum(s1, Negate(p2), s2, t2);
  const __m512d lo = _mm512_sub_pd(_mm512_add_pd(t1, t2),
                                   _mm512_add_pd(_mm512_add_pd(e1, e2), _mm512_add_pd(q1, q2)));
  __m512d sh, sl;
  TwoSum(s2, lo, sh, sl);
  const __m512d gh = Splat(kG.hi);
  const __m512d p = _mm512_mul_pd(sh, gh);
  const __m512d e = _mm512_fmsub_pd(sh, gh, p);
  const __m512d lo2 = _mm512_fmadd_pd(sh, Splat(kG.lo), _mm512_fmadd_pd(sl, gh, e));
  __m512d hi, lo3;
  FastTwoSum(p, lo2, hi, lo3);
  const __m512d terms = _mm512_add_pd(_mm512_add_pd(Abs(p1), Abs(s1)),
                                      _mm512_add_pd(Abs(p2), _mm512_add_pd(Abs(s2), Abs(s2))));
  ok = Settled(hi, lo3, _mm512_mul_pd(terms, Splat(kG.hi * 0x1p-63)));
  return hi;
}

}  // namespace

void YuvToRgbRowAvx512(const double* y, const double* u, const double* v, double* red,
                       double* green, double* blue, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d yy = _mm512_loadu_pd(y + i);
    const __m512d uu = _mm512_loadu_pd(u + i);
    const __m512d vv = _mm512_loadu_pd(v + i);
    if (Wild(yy) | Wild(uu) | Wild(vv)) {
      transform::YuvToRgbRow(y + i, u + i, v + i, red + i, green + i, blue + i, 8);
      continue;
    }
    __mmask8 okR, okB, okG;
    const __m512d r = AddProduct(yy, vv, kV, okR);
    const __m512d b = AddProduct(yy, uu, kU, okB);
    const __m512d g = Green(yy, r, b, okG);
    _mm512_storeu_pd(red + i, r);
    _mm512_storeu_pd(blue + i, b);
    _mm512_storeu_pd(green + i, g);
    const unsigned ok = okR & okB & okG;
    if (ok != 0xFF)
      for (std::size_t lane = 0; lane < 8; ++lane)
        if (!(ok & (1u << lane)))
          transform::YuvToRgbRow(y + i + lane, u + i + lane, v + i + lane, red + i + lane,
                                 green + i + lane, blue + i + lane, 1);
  }
  if (i < count) YuvToRgbRowAvx2(y + i, u + i, v + i, red + i, green + i, blue + i, count - i);
}

}  // namespace wave::kernels

// The exact-rounding helpers of exact_avx2.hpp for eight lanes (AVX-512F);
// the method and its error bounds are described there. Only for files
// compiled with -mavx512f -mfma (the *_avx512.cpp kernels).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace wave::simd512 {

inline __m512d Splat(double v) { return _mm512_set1_pd(v); }
inline __m512d Abs(__m512d v) { return _mm512_abs_pd(v); }
inline __m512d Negate(__m512d v) {
  return _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(INT64_MIN)));
}

// Lanes whose magnitude is above 2^1000, infinite or NaN.
inline __mmask8 Wild(__m512d v) {
  return _mm512_cmpgt_epi64_mask(_mm512_castpd_si512(Abs(v)),
                                 _mm512_set1_epi64(0x7E70000000000000LL));
}

inline void TwoSum(__m512d a, __m512d b, __m512d& s, __m512d& t) {
  s = _mm512_add_pd(a, b);
  const __m512d bb = _mm512_sub_pd(s, a);
  t = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, bb)), _mm512_sub_pd(b, bb));
}
inline void FastTwoSum(__m512d a, __m512d b, __m512d& s, __m512d& t) {
  s = _mm512_add_pd(a, b);
  t = _mm512_sub_pd(b, _mm512_sub_pd(s, a));
}

// The lanes where hi is the double nearest to every value within err of
// hi + lo (see simd::Settled).
inline __mmask8 Settled(__m512d hi, __m512d lo, __m512d err) {
  const __m512d margin = _mm512_add_pd(err, Splat(0x1p-950));
  const __m512d up = _mm512_add_pd(hi, _mm512_add_pd(lo, margin));
  const __m512d down = _mm512_add_pd(hi, _mm512_sub_pd(lo, margin));
  return _mm512_cmp_pd_mask(up, hi, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(down, hi, _CMP_EQ_OQ);
}

}  // namespace wave::simd512

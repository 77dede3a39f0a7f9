// The exact-rounding helpers of avx2/exact.hpp for eight lanes (AVX-512F);
// the method and its error bounds are described there. Only for files
// compiled with -mavx512f -mavx512dq -mfma (the avx512/ kernels).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace wave::simd512 {

inline __m512d Splat(double v) { return _mm512_set1_pd(v); }
inline __m512d Abs(__m512d v) { return _mm512_abs_pd(v); }
inline __m512d Negate(__m512d v) {
  return _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(INT64_MIN)));
}

// Lanes that are +0 or -0.
inline __mmask8 IsZero(__m512d v) {
  return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_EQ_OQ);
}

// Lanes whose magnitude is above 2^1000, infinite or NaN.
inline __mmask8 Wild(__m512d v) {
  return _mm512_cmpgt_epi64_mask(_mm512_castpd_si512(Abs(v)),
                                 _mm512_set1_epi64(0x7E70000000000000LL));
}

// The larger magnitude of each lane of a and b, sign cleared (vrangepd,
// AVX-512DQ). A quiet NaN beside a number gives the number, so a lane
// holding one NaN is not seen as wild: the kernels that test with it stay
// exact on such lanes all the same (their comparisons are quiet, and a NaN
// lane fails their settled or near-a-half tests and is redone by the
// reference), which the kernel tests check with NaN operands.
inline __m512d LargerMagnitude(__m512d a, __m512d b) { return _mm512_range_pd(a, b, 0b1011); }
inline __m512d LargestMagnitude(__m512d a, __m512d b, __m512d c, __m512d d) {
  return LargerMagnitude(LargerMagnitude(a, b), LargerMagnitude(c, d));
}

// True when a lane of any of the four vectors is above 2^1000 in magnitude,
// infinite, or NaN in all four (see LargerMagnitude).
inline bool AnyWild(__m512d a, __m512d b, __m512d c, __m512d d) {
  return _mm512_cmp_pd_mask(LargestMagnitude(a, b, c, d), Splat(0x1p1000), _CMP_NLE_UQ) != 0;
}

// Runs vectorAt(at) on the interior pairs j .. m-3 of a line of m pairs
// (where every neighbour the edge-aware rule reads exists), eight at a
// time; the last eight overlap the ones before when m - 4 is not a multiple
// of 8, so vectorAt must write its pairs alone and read none it writes.
// Returns the first pair left to the caller. Needs m >= 10.
template <typename VectorAt>
std::size_t InteriorVectors(std::size_t j, std::size_t m, VectorAt&& vectorAt) {
  for (; j + 8 <= m - 2; j += 8) vectorAt(j);
  if (j < m - 2 && m >= 12) {
    vectorAt(m - 10);
    j = m - 2;
  }
  return j;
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

// Settled's margin of magnitude * scale, with its floor of 2^-950 (one
// fused operation).
inline __m512d Margin(__m512d magnitude, __m512d scale) {
  return _mm512_fmadd_pd(magnitude, scale, Splat(0x1p-950));
}

// The lanes where p + (lo + margin) and p + (lo - margin) round to the same
// double, and in `up` the first. Rounding is monotonic and
// fl(lo - margin) <= lo <= fl(lo + margin), so the rounded p + lo lies
// between the two: where they agree, it is that double, and so is every
// value within the (floored) margin of p + lo (lo +- margin rounded loses
// only 2^-53 of lo, far below the margin).
inline __mmask8 EndsAgree(__m512d p, __m512d lo, __m512d margin, __m512d& up) {
  up = _mm512_add_pd(p, _mm512_add_pd(lo, margin));
  const __m512d down = _mm512_add_pd(p, _mm512_sub_pd(lo, margin));
  return _mm512_cmp_pd_mask(up, down, _CMP_EQ_OQ);
}

// p + lo rounded once (p and lo any doubles, say a product and its error
// terms), and in `ok` the lanes where every value within margin of p + lo
// rounds to it as well: Settled without a FastTwoSum first. (Lanes outside
// `ok` hold no particular value; the caller redoes them.)
inline __m512d RoundSettled(__m512d p, __m512d lo, __m512d margin, __mmask8& ok) {
  __m512d up;
  ok = EndsAgree(p, lo, margin, up);
  return up;
}

// The lanes where hi is the double nearest to every value within err of
// hi + lo (see simd::Settled); hi must be hi + lo rounded.
inline __mmask8 Settled(__m512d hi, __m512d lo, __m512d err) {
  __m512d up;
  return EndsAgree(hi, lo, _mm512_add_pd(err, Splat(0x1p-950)), up);
}

}  // namespace wave::simd512

// Exact rounding of extended-precision formulas with AVX2 and FMA.
//
// Only for files compiled with -mavx2 -mfma (the avx2/ kernels).
//
// The numeric model evaluates a formula in extended precision (64-bit
// significand) and rounds the result R_ext once to a double. The fast
// kernels compute instead the exact value X of the formula (with the
// extended constants, each held as a pair of doubles hi + lo) to about
// 2^-104 of the operands' magnitude M, as a double-double hi + lo, using
// error-free transformations: TwoSum (Knuth: s + t = a + b exactly) and
// TwoProduct with FMA (p + e = a * b exactly).
//
// Why hi is then the stored result, almost always. Each extended rounding
// of the reference changes a value by at most 2^-64 of it, so
// |R_ext - X| <= B, where B is a bound written next to each formula (for
// the plain synthesis (L + D) * k two roundings: B = 2^-63 |X|). Rounding
// R_ext to a double gives hi as well, as long as the whole interval
// hi + lo +- B lies between the two midpoints around hi (half an ulp above
// hi, and below it half an ulp, or a quarter where hi is a power of two).
// The kernels test that with a margin E >= B (E is about 2^-62 of M: at
// least 4/3 of every bound, which also absorbs the 2^-104 of the
// double-double and the rounding of the test itself). Where the test fails
// (|lo| within E of half an ulp: about 2^-8 of random inputs, more where
// the operands cancel), or where hi is zero, subnormal or below 2^-900, the
// lane is recomputed by the scalar extended-precision reference; exact
// zeros are recognised and keep the reference's sign. Operands beyond
// 2^1000, infinite or NaN never enter the double-double arithmetic at all
// (it could overflow or raise invalid-operation where the reference does
// not): such vectors go to the reference whole.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace wave::simd {

inline __m256d Splat(double v) { return _mm256_set1_pd(v); }

inline __m256d Abs(__m256d v) {
  return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
}
inline __m256d Negate(__m256d v) { return _mm256_xor_pd(v, Splat(-0.0)); }

// Lanes whose magnitude is above 2^1000, infinite or NaN.
inline __m256i Wild(__m256d v) {
  return _mm256_cmpgt_epi64(_mm256_castpd_si256(Abs(v)),
                            _mm256_set1_epi64x(0x7E70000000000000LL));  // 2^1000
}
inline bool AnyWild(__m256d a, __m256d b) {
  return !_mm256_testz_si256(_mm256_or_si256(Wild(a), Wild(b)),
                             _mm256_set1_epi64x(-1));
}
inline bool AnyWild(__m256d a, __m256d b, __m256d c) {
  return !_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(Wild(a), Wild(b)), Wild(c)),
                             _mm256_set1_epi64x(-1));
}

// (TwoSum, FastTwoSum and the settled test over a set's lanes are in the
// shared kernels, kernels/vector/.)

inline int Mask(__m256d lanes) { return _mm256_movemask_pd(lanes); }

}  // namespace wave::simd


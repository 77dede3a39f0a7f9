// The shared parts of the AVX-512 kernels of a pair of rows
// (haar_analysis_rows.cpp, which gives the method and its bounds,
// and haar_analysis_keep.cpp): the scalar reference of one lane and
// the exact analysis of eight lanes. Only for files compiled with
// -mavx512f -mavx512dq -mfma.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"

namespace wave::kernels::analysis_rows {

using numeric::Ext;

// c of the margin m = |s| * c.
constexpr double kMarginFactor = numeric::kHaarK * 0x1p-63 * (1 + 0x1p-32);
// vrangepd: the operand of larger (smaller) magnitude with its own sign;
// with equal magnitudes the two give one operand each. A quiet NaN operand
// gives the other operand.
constexpr int kLargerMagnitude = 0b0111;
constexpr int kSmallerMagnitude = 0b0110;
// The same, giving the smaller magnitude alone.
constexpr int kLeastMagnitude = 0b1010;
// vfixupimmpd's table: +-0 gives +1, all else itself.
constexpr std::int64_t kZeroAsOne = 0x11111A11;
// Round to nearest, suppress all exceptions.
constexpr int kQuiet = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

// The reference for lane s of a block: the four samples at columns 2s and
// 2s+1 of both rows, analysed along the rows (each value stored as a
// double), then across: the values of columns s (low, detail) and half + s
// (low, detail).
struct Square {
  double low, detail, highLow, highDetail;
};

inline Square SquareAt(const double* upper, const double* lower, std::size_t s) {
  const Ext k = numeric::kHaarK;
  const Ext a0 = upper[2 * s], b0 = upper[2 * s + 1];
  const Ext a1 = lower[2 * s], b1 = lower[2 * s + 1];
  const Ext low0 = numeric::Store((a0 + b0) * k), detail0 = numeric::Store((a0 - b0) * k);
  const Ext low1 = numeric::Store((a1 + b1) * k), detail1 = numeric::Store((a1 - b1) * k);
  return {numeric::Store((low0 + low1) * k), numeric::Store((low0 - low1) * k),
          numeric::Store((detail0 + detail1) * k), numeric::Store((detail0 - detail1) * k)};
}

// The same, into the outputs.
inline void AnalyseSquare(const double* upper, const double* lower, double* low, double* detail,
                          std::size_t half, std::size_t s) {
  const Square q = SquareAt(upper, lower, s);
  low[s] = q.low;
  detail[s] = q.detail;
  low[half + s] = q.highLow;
  detail[half + s] = q.highDetail;
}

// The arithmetic of the vector path, rounding to nearest and raising no
// exception (masked forms: GCC 12 warns on the unmasked ones).
inline __m512d Add(__m512d a, __m512d b) {
  return _mm512_maskz_add_round_pd(0xFF, a, b, kQuiet);
}
inline __m512d Sub(__m512d a, __m512d b) {
  return _mm512_maskz_sub_round_pd(0xFF, a, b, kQuiet);
}
inline __m512d Mul(__m512d a, __m512d b) {
  return _mm512_maskz_mul_round_pd(0xFF, a, b, kQuiet);
}
// a * b + c and a * b - c, rounded once.
inline __m512d MulAdd(__m512d a, __m512d b, __m512d c) {
  return _mm512_fmadd_round_pd(a, b, c, kQuiet);
}
inline __m512d MulSub(__m512d a, __m512d b, __m512d c) {
  return _mm512_fmsub_round_pd(a, b, c, kQuiet);
}
// Clears in `ok` the lanes where a != b (or either is NaN).
inline __mmask8 KeepEqual(__mmask8 ok, __m512d a, __m512d b) {
  return _mm512_mask_cmp_round_pd_mask(ok, a, b, _CMP_EQ_OQ, _MM_FROUND_NO_EXC);
}

// The constants of the vector path, made once.
struct Constants {
  __m512d k = _mm512_set1_pd(numeric::kHaarK);
  __m512d negK = _mm512_set1_pd(-numeric::kHaarK);
  __m512d margin = _mm512_set1_pd(kMarginFactor);
  __m512d smallest = _mm512_set1_pd(0x1p-600);
  __m512i sign = _mm512_set1_epi64(INT64_MIN);
  __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  __m512i zeroAsOne = _mm512_set1_epi64(kZeroAsOne);
};

// The rounding of (s + t) * k given -t; clears in `ok` the lanes where it
// may differ from the reference's.
inline __m512d TimesK(__m512d s, __m512d negT, const Constants& c, __mmask8& ok) {
  const __m512d m = Mul(s, c.margin);
  const __m512d up = MulAdd(s, c.k, MulAdd(negT, c.negK, m));
  const __m512d down = MulAdd(s, c.k, MulSub(negT, c.negK, m));
  ok = KeepEqual(ok, up, down);
  return up;
}

struct Analysed {
  __m512d low;     // (a + b) * k
  __m512d detail;  // (a - b) * k
  __m512d larger;  // the operand of larger magnitude
};

inline Analysed Analyse(__m512d a, __m512d b, const Constants& c, __mmask8& ok) {
  const __m512d x = _mm512_range_round_pd(a, b, kLargerMagnitude, _MM_FROUND_NO_EXC);
  const __m512d y = _mm512_range_round_pd(a, b, kSmallerMagnitude, _MM_FROUND_NO_EXC);
  const __mmask8 bFirst =
      _mm512_cmpneq_epi64_mask(_mm512_castpd_si512(x), _mm512_castpd_si512(a));
  // x + y and x - y with their errors, negated (FastTwoSum); the sum taken
  // as a + b passes a NaN on.
  const __m512d sum = Add(a, b);
  const __m512d sumNegT = Sub(Sub(sum, x), y);
  const __m512d diff = Sub(x, y);
  const __m512d diffNegT = Add(Sub(diff, x), y);
  Analysed r;
  r.low = TimesK(sum, sumNegT, c, ok);
  // a - b is -(x - y) where x is b.
  const __m512i detail = _mm512_castpd_si512(TimesK(diff, diffNegT, c, ok));
  r.detail = _mm512_castsi512_pd(_mm512_mask_xor_epi64(detail, bFirst, detail, c.sign));
  r.larger = x;
  return r;
}

// Clears in `ok` the lanes where a row pair's larger operand (x0 of the
// upper row, x1 of the lower) is tiny but not zero.
inline __mmask8 KeepNotTiny(__mmask8 ok, __m512d x0, __m512d x1, const Constants& c) {
  const __m512d f0 = _mm512_fixupimm_round_pd(x0, x0, c.zeroAsOne, 0, _MM_FROUND_NO_EXC);
  const __m512d f1 = _mm512_fixupimm_round_pd(x1, x1, c.zeroAsOne, 0, _MM_FROUND_NO_EXC);
  const __m512d least = _mm512_range_round_pd(f0, f1, kLeastMagnitude, _MM_FROUND_NO_EXC);
  return _mm512_mask_cmp_round_pd_mask(ok, least, c.smallest, _CMP_GE_OQ, _MM_FROUND_NO_EXC);
}

// The permuted even and odd samples of a row's block at s, analysed.
inline Analysed AnalyseRow(const double* row, std::size_t s, const Constants& c,
                           __mmask8& ok) {
  const __m512d first = _mm512_loadu_pd(row + 2 * s), second = _mm512_loadu_pd(row + 2 * s + 8);
  return Analyse(_mm512_permutex2var_pd(first, c.evens, second),
                 _mm512_permutex2var_pd(first, c.odds, second), c, ok);
}

}  // namespace wave::kernels::analysis_rows

// AVX2 + FMA quantiser rows, exact against ScanExtremesRow and QuantizeRow.
//
// Codes. The reference rounds s*c to the extended Y (|Y - X| <= 2^-64 |X|)
// and Y to the nearest integer, halves to even. The kernel forms s*c = p + e
// exactly (FMA) and rounds p to the nearest integer n (ROUNDPD). Y and p
// lie within |e| + 2^-64 |p| (1 + 2^-52) of each other, so they round to the
// same integer unless p lies that close to a half-integer: the kernel
// requires a distance of |e| + 2^-62 |p| and hands other lanes, products of
// 2^30 or more and operands beyond 2^1000, infinite or NaN to the reference.
//
// Extremes. Per lane MINPD/MAXPD replace only on a strict comparison (the
// running value is the second operand: equal values and NaN keep it, and
// a NaN raises invalid-operation as the reference's ordered comparison
// does). Equal non-zero doubles are the same bits, so only which zero (+0 or
// -0) ends up as an extreme can differ. The reference keeps the first zero
// it meets (a later one is not smaller), unless it started from a zero: an
// extreme of zero is set to that zero.

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quantise/group_kernels.hpp"
#include "kernels/encode_kernels.hpp"
#include "kernels/avx2/exact.hpp"

namespace wave::kernels {

using namespace simd;

namespace {

// The first zero of a row that holds one.
double FirstZero(const double* coefficients) {
  while (*coefficients != 0.0) ++coefficients;
  return *coefficients;
}

}  // namespace

void ScanExtremesRowAvx2(const double* coefficients, std::size_t count, double& lo, double& hi) {
  if (count < 8) return quantise::ScanExtremesRow(coefficients, count, lo, hi);
  __m256d vlo = _mm256_set1_pd(lo), vhi = _mm256_set1_pd(hi);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d c = _mm256_loadu_pd(coefficients + i);
    vlo = _mm256_min_pd(c, vlo);
    vhi = _mm256_max_pd(c, vhi);
  }
  alignas(32) double los[4], his[4];
  _mm256_store_pd(los, vlo);
  _mm256_store_pd(his, vhi);
  double l = lo, h = hi;
  quantise::FoldLaneExtremes(los, his, 4, l, h);
  quantise::ScanExtremesRow(coefficients + i, count - i, l, h);
  if (l == 0.0) l = lo == 0.0 ? lo : FirstZero(coefficients);
  if (h == 0.0) h = hi == 0.0 ? hi : FirstZero(coefficients);
  lo = l;
  hi = h;
}

void QuantizeRowAvx2(const double* coefficients, std::int32_t* codes, std::size_t count,
                     double scale) {
  if (!(std::fabs(scale) <= 0x1p+1000)) return quantise::QuantizeRow(coefficients, codes, count, scale);
  const __m256d s = _mm256_set1_pd(scale);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d c = _mm256_loadu_pd(coefficients + i);
    if (AnyWild(c, c)) {
      quantise::QuantizeRow(coefficients + i, codes + i, 4, scale);
      continue;
    }
    const __m256d p = _mm256_mul_pd(s, c);
    const __m256d e = _mm256_fmsub_pd(s, c, p);
    const __m256d n = _mm256_round_pd(p, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d distance = Abs(_mm256_sub_pd(Splat(0.5), Abs(_mm256_sub_pd(p, n))));
    const __m256d need = _mm256_add_pd(Abs(e), _mm256_mul_pd(Abs(p), Splat(0x1p-62)));
    __m256d ok = _mm256_cmp_pd(distance, need, _CMP_GT_OQ);
    ok = _mm256_and_pd(ok, _mm256_cmp_pd(Abs(p), Splat(0x1p+30), _CMP_LT_OQ));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm256_cvtpd_epi32(n));
    const int mask = Mask(ok);
    if (mask != 0xF)
      for (std::size_t lane = 0; lane < 4; ++lane)
        if (!(mask & (1 << lane)))
          quantise::QuantizeRow(coefficients + i + lane, codes + i + lane, 1, scale);
  }
  if (i < count) quantise::QuantizeRow(coefficients + i, codes + i, count - i, scale);
}

}  // namespace wave::kernels

namespace wave::kernels {

// Thresholding: every c with threshold >= |c| and c != 0 becomes +0.0. The
// first comparison is ordered and signalling like the reference's >= (a NaN
// raises invalid-operation), the second quiet like its !=.
std::uint64_t ThresholdRowAvx2(double* coefficients, std::size_t count, double threshold) {
  const __m256d t = _mm256_set1_pd(threshold);
  std::uint64_t changed = 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d c = _mm256_loadu_pd(coefficients + i);
    const __m256d zeroed = _mm256_and_pd(_mm256_cmp_pd(t, Abs(c), _CMP_GE_OS),
                                         _mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_NEQ_UQ));
    const int mask = Mask(zeroed);
    if (mask == 0) continue;
    _mm256_storeu_pd(coefficients + i, _mm256_andnot_pd(zeroed, c));
    changed += static_cast<std::uint64_t>(__builtin_popcount(static_cast<unsigned>(mask)));
  }
  return changed + quantise::ThresholdRow(coefficients + i, count - i, threshold);
}

}  // namespace wave::kernels

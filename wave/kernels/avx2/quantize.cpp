// AVX2 + FMA rows of the quantiser's scan and of the thresholding, exact
// against ScanExtremesRow and ThresholdRow (the AVX-512 set runs them too;
// the codes are vector/quantize.hpp's).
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

// AVX-512 KeepRow: eight coefficients at a time thresholded in registers,
// folded into per-lane extremes, and the non-zero ones compressed to the
// front of a vector and stored whole (the arrays have room for eight more).
//
// The extremes follow ScanExtremesRowAvx2: MINPD/MAXPD keep the running
// value on equal operands and on NaN, as the reference's strict ordered
// comparisons do (raising invalid-operation alike), and only which zero
// ends up as an extreme can differ. The reference keeps the first zero
// result it meets, unless it started from a zero.

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quantise/group_kernels.hpp"
#include "kernels/encode_kernels.hpp"

namespace wave::kernels {

namespace {

// The first zero among a row's thresholded results, for a row that has one.
double FirstZeroResult(const double* coefficients, double threshold, bool thresholded) {
  for (;; ++coefficients) {
    const double c = *coefficients;
    if (c == 0.0) return c;
    if (thresholded && threshold >= std::fabs(c)) return 0.0;
  }
}

template <bool Thresholded>
std::size_t Keep(const double* coefficients, std::size_t count, double threshold, double& lo,
                 double& hi, std::uint32_t firstAt, std::uint32_t* at, double* value) {
  const __m512d zero = _mm512_setzero_pd();
  const __m512d t = _mm512_set1_pd(threshold);
  const __m512i magnitude = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  __m512d vlo = _mm512_set1_pd(lo), vhi = _mm512_set1_pd(hi);
  std::size_t kept = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m512d c = _mm512_loadu_pd(coefficients + i);
    if constexpr (Thresholded) {
      const __m512d size = _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(c), magnitude));
      const __mmask8 zeroed = _mm512_cmp_pd_mask(t, size, _CMP_GE_OS) &
                              _mm512_cmp_pd_mask(c, zero, _CMP_NEQ_UQ);
      c = _mm512_mask_mov_pd(c, zeroed, zero);
    }
    // (Masked forms: the unmasked ones' undefined pass-through vector draws
    // a GCC warning.)
    vlo = _mm512_maskz_min_pd(0xFF, c, vlo);
    vhi = _mm512_maskz_max_pd(0xFF, c, vhi);
    const __mmask8 keep = _mm512_cmp_pd_mask(c, zero, _CMP_NEQ_UQ);
    if (keep == 0) continue;
    _mm512_storeu_pd(value + kept, _mm512_maskz_compress_pd(keep, c));
    const __m512i places =
        _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(firstAt + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + kept),
                        _mm512_maskz_extracti32x8_epi32(
                            0xFF, _mm512_maskz_compress_epi32(keep, places), 0));
    kept += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(keep)));
  }
  alignas(64) double los[8], his[8];
  _mm512_store_pd(los, vlo);
  _mm512_store_pd(his, vhi);
  double l = lo, h = hi;
  quantise::FoldLaneExtremes(los, his, 8, l, h);
  kept += quantise::KeepRow(coefficients + i, count - i, threshold, l, h,
                            firstAt + static_cast<std::uint32_t>(i), at + kept, value + kept);
  if (l == 0.0) l = lo == 0.0 ? lo : FirstZeroResult(coefficients, threshold, Thresholded);
  if (h == 0.0) h = hi == 0.0 ? hi : FirstZeroResult(coefficients, threshold, Thresholded);
  lo = l;
  hi = h;
  return kept;
}

}  // namespace

std::size_t KeepRowAvx512(const double* coefficients, std::size_t count, double threshold,
                          double& lo, double& hi, std::uint32_t firstAt, std::uint32_t* at,
                          double* value) {
  if (threshold > 0)
    return Keep<true>(coefficients, count, threshold, lo, hi, firstAt, at, value);
  return Keep<false>(coefficients, count, threshold, lo, hi, firstAt, at, value);
}

}  // namespace wave::kernels

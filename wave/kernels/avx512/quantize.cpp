// AVX-512 quantiser row: QuantizeRowAvx2 (avx2/quantize.cpp, which gives the
// method and its bound) on eight lanes. Eight coefficients that are all
// zero (+0 or -0) give eight zero codes straight away: the reference's
// product is a zero of either sign, and both round to the code 0.

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quantise/group_kernels.hpp"
#include "kernels/encode_kernels.hpp"
#include "kernels/avx512/exact.hpp"

namespace wave::kernels {

using namespace simd512;

void QuantizeRowAvx512(const double* coefficients, std::int32_t* codes, std::size_t count,
                       double scale) {
  if (!(std::fabs(scale) <= 0x1p+1000))
    return quantise::QuantizeRow(coefficients, codes, count, scale);
  const __m512d s = Splat(scale);
  const __m512i magnitudeBits = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d c = _mm512_loadu_pd(coefficients + i);
    if (_mm512_test_epi64_mask(_mm512_castpd_si512(c), magnitudeBits) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), _mm256_setzero_si256());
      continue;
    }
    if (Wild(c)) {
      quantise::QuantizeRow(coefficients + i, codes + i, 8, scale);
      continue;
    }
    const __m512d p = _mm512_mul_pd(s, c);
    const __m512d e = _mm512_fmsub_pd(s, c, p);
    // (The masked forms of these intrinsics spare GCC's warning about the
    // unmasked ones' undefined pass-through vector.)
    const __m512d n =
        _mm512_mask_roundscale_pd(p, 0xFF, p, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512d distance = Abs(_mm512_sub_pd(Splat(0.5), Abs(_mm512_sub_pd(p, n))));
    const __m512d need = _mm512_add_pd(Abs(e), _mm512_mul_pd(Abs(p), Splat(0x1p-62)));
    const __mmask8 ok = _mm512_cmp_pd_mask(distance, need, _CMP_GT_OQ) &
                        _mm512_cmp_pd_mask(Abs(p), Splat(0x1p+30), _CMP_LT_OQ);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + i), _mm512_maskz_cvtpd_epi32(0xFF, n));
    if (ok != 0xFF)
      for (std::size_t lane = 0; lane < 8; ++lane)
        if (!(ok & (1u << lane)))
          quantise::QuantizeRow(coefficients + i + lane, codes + i + lane, 1, scale);
  }
  if (i < count) quantise::QuantizeRow(coefficients + i, codes + i, count - i, scale);
}

}  // namespace wave::kernels

// AVX-512 dequantiser rows for 32-bit and 16-bit codes, exact for the
// reason given in avx2/dequantize.cpp: a code below 2^11 in magnitude times
// a double is exact in 64 bits, so one double multiplication rounds it as
// the reference does. Eight or sixteen codes at a time; vectors with a
// larger code, and factors beyond 2^1000 or not finite, go to the
// reference.

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quantise/group_kernels.hpp"
#include "kernels/decode_kernels.hpp"

namespace wave::kernels {

void DequantizeRowAvx512(const std::int32_t* codes, double* out, std::size_t count,
                         double factor) {
  if (!(std::fabs(factor) <= 0x1p+1000)) return quantise::DequantizeRow(codes, out, count, factor);
  const __m512d f = _mm512_set1_pd(factor);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i));
    // code + 2047 lies in 0 .. 4094 (unsigned) exactly when |code| < 2^11.
    const __m256i biased = _mm256_add_epi32(c, _mm256_set1_epi32(2047));
    const __m256i small = _mm256_min_epu32(biased, _mm256_set1_epi32(4094));
    if (!_mm256_testc_si256(_mm256_cmpeq_epi32(small, biased), _mm256_set1_epi32(-1))) {
      quantise::DequantizeRow(codes + i, out + i, 8, factor);
      continue;
    }
    _mm512_storeu_pd(out + i, _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, c), f));
  }
  if (i < count) DequantizeRowAvx2(codes + i, out + i, count - i, factor);
}

void DequantizeRow16Avx512(const std::int16_t* codes, double* out, std::size_t count,
                           double factor) {
  if (!(std::fabs(factor) <= 0x1p+1000)) return DequantizeRow16Reference(codes, out, count, factor);
  const __m512d f = _mm512_set1_pd(factor);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i));
    // code + 2047 lies in 0 .. 4094 (unsigned) exactly when |code| < 2^11.
    const __m256i biased = _mm256_add_epi16(c, _mm256_set1_epi16(2047));
    const __m256i over = _mm256_subs_epu16(biased, _mm256_set1_epi16(4094));
    if (!_mm256_testz_si256(over, over)) {
      DequantizeRow16Reference(codes + i, out + i, 16, factor);
      continue;
    }
    // (The zero-masked conversion spares GCC 12 a false uninitialised warning.)
    const __m512d lo =
        _mm512_maskz_cvtepi32_pd(0xFF, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(c)));
    const __m512d hi =
        _mm512_maskz_cvtepi32_pd(0xFF, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(c, 1)));
    _mm512_storeu_pd(out + i, _mm512_mul_pd(lo, f));
    _mm512_storeu_pd(out + i + 8, _mm512_mul_pd(hi, f));
  }
  if (i < count) DequantizeRow16Avx2(codes + i, out + i, count - i, factor);
}

}  // namespace wave::kernels

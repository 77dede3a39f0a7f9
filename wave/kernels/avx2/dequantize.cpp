// AVX2 dequantiser rows, exact to the bit against DequantizeRow.
//
// The reference forms code * f in extended precision and rounds it once to
// a double. A code of magnitude below 2^11 times a 53-bit f needs at most
// 64 significant bits, so the extended product is exact and its one
// rounding is the correctly rounded product, which is what a double
// multiplication gives (both keep subnormals; the fast kernels run only with
// the SSE unit rounding to nearest and without flush-to-zero). Vectors with
// a larger code, and factors beyond 2^1000 or not finite, go to the
// reference. Codes read from an image file are at most 255 in magnitude.

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quantise/group_kernels.hpp"
#include "kernels/decode_kernels.hpp"

namespace wave::kernels {

namespace {

bool FactorIsTame(double factor) { return std::fabs(factor) <= 0x1p+1000; }

// Lanes with |code| >= 2^11 (INT32_MIN included).
inline bool AnyLargeCode(__m128i codes) {
  const __m128i biased = _mm_add_epi32(codes, _mm_set1_epi32(2047));  // 0..4094 when small
  const __m128i large = _mm_cmpgt_epi32(_mm_xor_si128(biased, _mm_set1_epi32(INT32_MIN)),
                                        _mm_set1_epi32(4094 ^ INT32_MIN));  // unsigned >
  return !_mm_testz_si128(large, large);
}

}  // namespace

void DequantizeRowAvx2(const std::int32_t* codes, double* out, std::size_t count,
                       double factor) {
  if (!FactorIsTame(factor)) return quantise::DequantizeRow(codes, out, count, factor);
  const __m256d f = _mm256_set1_pd(factor);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
    if (AnyLargeCode(c)) {
      quantise::DequantizeRow(codes + i, out + i, 4, factor);
      continue;
    }
    _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_cvtepi32_pd(c), f));
  }
  if (i < count) quantise::DequantizeRow(codes + i, out + i, count - i, factor);
}

void DequantizeRow16Avx2(const std::int16_t* codes, double* out, std::size_t count,
                         double factor) {
  if (!FactorIsTame(factor)) return DequantizeRow16Reference(codes, out, count, factor);
  const __m256d f = _mm256_set1_pd(factor);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i c = _mm_cvtepi16_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + i)));
    if (AnyLargeCode(c)) {
      DequantizeRow16Reference(codes + i, out + i, 4, factor);
      continue;
    }
    _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_cvtepi32_pd(c), f));
  }
  if (i < count) DequantizeRow16Reference(codes + i, out + i, count - i, factor);
}

}  // namespace wave::kernels

// AVX2 pixel packing, exact against SampleToByte: ROUNDPD to nearest (an
// exact half to even, as nearbyint under the default rounding mode), then
// clamped to 0..255. A sample <= 0 rounds to at most 0 and one >= 255 to at
// least 255, so the clamp gives the reference's ends. Vectors holding a NaN
// go to the reference, which decides how a NaN compares.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/decode_kernels.hpp"

namespace wave::kernels {

namespace {

inline __m256d NaNs(__m256d v) { return _mm256_cmp_pd(v, v, _CMP_UNORD_Q); }
inline bool AnyNaN(__m256d a, __m256d b) { return _mm256_movemask_pd(_mm256_or_pd(NaNs(a), NaNs(b))) != 0; }
inline bool AnyNaN(__m256d a, __m256d b, __m256d c) { return AnyNaN(_mm256_or_pd(NaNs(a), NaNs(b)), c); }

inline __m128i ToBytes32(__m256d v) {
  const __m256d r = _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d c = _mm256_min_pd(_mm256_max_pd(r, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
  return _mm256_cvttpd_epi32(c);
}

}  // namespace

void GreyToBytesAvx2(const double* samples, std::uint8_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256d a = _mm256_loadu_pd(samples + i);
    const __m256d b = _mm256_loadu_pd(samples + i + 4);
    if (AnyNaN(a, b)) {
      GreyToBytesReference(samples + i, out + i, 8);
      continue;
    }
    const __m128i words = _mm_packs_epi32(ToBytes32(a), ToBytes32(b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
  }
  if (i < count) GreyToBytesReference(samples + i, out + i, count - i);
}

void RgbToWordsAvx2(const double* red, const double* green, const double* blue,
                    std::uint8_t* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d r = _mm256_loadu_pd(red + i);
    const __m256d g = _mm256_loadu_pd(green + i);
    const __m256d b = _mm256_loadu_pd(blue + i);
    if (AnyNaN(r, g, b)) {
      RgbToWordsReference(red + i, green + i, blue + i, out + 4 * i, 4);
      continue;
    }
    const __m128i words = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(ToBytes32(r), 16), _mm_slli_epi32(ToBytes32(g), 8)),
        ToBytes32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), words);
  }
  if (i < count) RgbToWordsReference(red + i, green + i, blue + i, out + 4 * i, count - i);
}

// Four words at a time with one byte shuffle: B, G, R, 0 become R, G, B.
// Each 16-byte store writes 4 bytes that the next one overwrites, so the
// loop stops while at least 2 words remain (their 6 bytes hold the spill)
// and the reference does the rest.
void WordsToRgbAvx2(const std::uint8_t* words, std::uint8_t* rgb, std::size_t count) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  for (; i + 6 <= count; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * i), _mm_shuffle_epi8(four, order));
  }
  WordsToRgbReference(words + 4 * i, rgb + 3 * i, count - i);
}

}  // namespace wave::kernels

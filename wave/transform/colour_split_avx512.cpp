// AVX-512 SplitRgbRow: sixteen pixels (48 bytes) at a time, widened to
// 32-bit integers, gathered per channel by permutes and converted to
// doubles (exact, like the scalar kernel's conversions).

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "transform/colour_rows.hpp"
#include "transform/encode_kernels.hpp"

namespace wave::kernels {

namespace {

// Lane i of channel c takes integer 3i + c of the 48: from the first two
// vectors (indices 0..31) by one permute, from the third by a second.
struct ChannelIndices {
  __m512i firstTwo;
  __m512i third;
  __mmask16 fromThird;
};

ChannelIndices IndicesOf(int channel) {
  alignas(64) std::array<std::int32_t, 16> firstTwo{}, third{};
  __mmask16 fromThird = 0;
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel;
    if (at < 32) {
      firstTwo[static_cast<std::size_t>(i)] = at;
    } else {
      third[static_cast<std::size_t>(i)] = at - 32;
      fromThird = static_cast<__mmask16>(fromThird | (1u << i));
    }
  }
  return {_mm512_load_si512(firstTwo.data()), _mm512_load_si512(third.data()), fromThird};
}

inline void StoreChannel(const ChannelIndices& c, __m512i a, __m512i b, __m512i d, double* out) {
  __m512i v = _mm512_maskz_permutex2var_epi32(0xFFFF, a, c.firstTwo, b);
  v = _mm512_mask_permutexvar_epi32(v, c.fromThird, c.third, d);
  // (Masked forms throughout, casts included: the unmasked ones' undefined
  // pass-through vector draws a GCC warning.)
  _mm512_storeu_pd(out,
                   _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 0)));
  _mm512_storeu_pd(out + 8,
                   _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 1)));
}

}  // namespace

void SplitRgbRowAvx512(const std::uint8_t* pixels, double* red, double* green, double* blue,
                       std::size_t count) {
  const ChannelIndices r = IndicesOf(0), g = IndicesOf(1), b = IndicesOf(2);
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const std::uint8_t* const p = pixels + 3 * x;
    const __m512i v0 =
        _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m512i v1 = _mm512_maskz_cvtepu8_epi32(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    const __m512i v2 = _mm512_maskz_cvtepu8_epi32(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    StoreChannel(r, v0, v1, v2, red + x);
    StoreChannel(g, v0, v1, v2, green + x);
    StoreChannel(b, v0, v1, v2, blue + x);
  }
  transform::SplitRgbRow(pixels + 3 * x, red + x, green + x, blue + x, count - x);
}

}  // namespace wave::kernels

// Sixteen interleaved R, G, B pixels (48 bytes) split by channel on eight
// double lanes (AVX-512F): the bytes widened to 32-bit integers, gathered
// per channel by permutes and converted to doubles (exactly, like the scalar
// kernels' conversions). Only for files compiled with AVX-512 flags.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace wave::simd512 {

// Lane i of channel c takes integer 3i + c of the 48: from the first two
// vectors (indices 0..31) by one permute, from the third by a second.
struct ChannelIndices {
  __m512i firstTwo;
  __m512i third;
  __mmask16 fromThird;
};

inline ChannelIndices IndicesOf(int channel) {
  alignas(64) std::int32_t firstTwo[16] = {}, third[16] = {};
  __mmask16 fromThird = 0;
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel;
    if (at < 32) {
      firstTwo[i] = at;
    } else {
      third[i] = at - 32;
      fromThird = static_cast<__mmask16>(fromThird | (1u << i));
    }
  }
  return {_mm512_load_si512(firstTwo), _mm512_load_si512(third), fromThird};
}

// The 48 bytes at p, widened.
inline void LoadSixteenPixels(const std::uint8_t* p, __m512i bytes[3]) {
  for (int i = 0; i < 3; ++i)
    bytes[i] = _mm512_maskz_cvtepu8_epi32(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)));
}

// One channel of the sixteen pixels as two vectors of eight doubles.
inline void ChannelOf(const ChannelIndices& c, const __m512i bytes[3], __m512d out[2]) {
  __m512i v = _mm512_maskz_permutex2var_epi32(0xFFFF, bytes[0], c.firstTwo, bytes[1]);
  v = _mm512_mask_permutexvar_epi32(v, c.fromThird, c.third, bytes[2]);
  // (Masked forms, casts included: the unmasked ones' undefined
  // pass-through vector draws a GCC warning.)
  out[0] = _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
  out[1] = _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
}

}  // namespace wave::simd512

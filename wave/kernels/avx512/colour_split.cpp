// AVX-512 SplitRgbRow: sixteen pixels (48 bytes) at a time, widened to
// 32-bit integers, gathered per channel by permutes and converted to
// doubles (exact, like the scalar kernel's conversions).

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "transform/colour_rows.hpp"
#include "kernels/encode_kernels.hpp"
#include "kernels/avx512/rgb_bytes.hpp"

namespace wave::kernels {

void SplitRgbRowAvx512(const std::uint8_t* pixels, double* red, double* green, double* blue,
                       std::size_t count) {
  using namespace simd512;
  const ChannelIndices indices[3] = {IndicesOf(0), IndicesOf(1), IndicesOf(2)};
  double* const rows[3] = {red, green, blue};
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m512i bytes[3];
    LoadSixteenPixels(pixels + 3 * x, bytes);
    for (int c = 0; c < 3; ++c) {
      __m512d channel[2];
      ChannelOf(indices[c], bytes, channel);
      _mm512_storeu_pd(rows[c] + x, channel[0]);
      _mm512_storeu_pd(rows[c] + x + 8, channel[1]);
    }
  }
  transform::SplitRgbRow(pixels + 3 * x, red + x, green + x, blue + x, count - x);
}

}  // namespace wave::kernels

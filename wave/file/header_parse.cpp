/*
 * Decodes the fixed-size header block into a WaveHeader, reading fields at their layout offsets;
 * no value is checked here.
 */
#include <algorithm>

#include "file/layout.hpp"
#include "file/little_endian.hpp"
#include "wave/file.hpp"

namespace wave {

WaveHeader ParseWaveHeader(std::span<const std::uint8_t, kWaveHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  WaveHeader h;
  std::copy_n(p + layout::kMagic, 3, h.magic.begin());
  h.width = le::Load16(p + layout::kWidth);
  h.height = le::Load16(p + layout::kHeight);
  h.pixelType = p[layout::kPixelType];
  h.levels = p[layout::kLevels];
  for (std::size_t c = 0; c < 3; ++c) {
    // Each count array is three adjacent 32-bit words, so channel 2 lies 8 bytes after channel 0.
    h.symbolCount[c] = le::Load32(p + layout::kSymbolCount + 4 * c);
    h.valueCount[c] = le::Load32(p + layout::kValueCount + 4 * c);
    h.valueBits[c] = p[layout::kValueBits + c];
  }
  return h;
}

}  // namespace wave

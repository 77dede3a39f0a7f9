/*
 * Encodes a WaveHeader into its fixed-size byte block, the inverse of ParseWaveHeader over the
 * same offsets.
 */
#include <algorithm>

#include "file/layout.hpp"
#include "file/little_endian.hpp"
#include "wave/file.hpp"

namespace wave {

std::array<std::uint8_t, kWaveHeaderSize> SerializeWaveHeader(const WaveHeader& header) {
  // The stores below are unchecked, so a layout that outgrows the array must stop the build.
  static_assert(layout::kHeaderEnd == kWaveHeaderSize);
  // Zero-filled, so a byte no field covers is 0.
  std::array<std::uint8_t, kWaveHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  std::copy_n(header.magic.begin(), 3, p + layout::kMagic);
  le::Store16(p + layout::kWidth, header.width);
  le::Store16(p + layout::kHeight, header.height);
  p[layout::kPixelType] = header.pixelType;
  p[layout::kLevels] = header.levels;
  for (std::size_t c = 0; c < 3; ++c) {
    le::Store32(p + layout::kSymbolCount + 4 * c, header.symbolCount[c]);
    le::Store32(p + layout::kValueCount + 4 * c, header.valueCount[c]);
    p[layout::kValueBits + c] = header.valueBits[c];
  }
  return bytes;
}

}  // namespace wave

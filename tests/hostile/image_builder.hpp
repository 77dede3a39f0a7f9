// Small .zeq images for the hostile-input table: well-formed ones from the
// writer, hand-made ones from explicit symbols and values, and the edits
// that turn them hostile.
#pragma once

#include <cstdint>
#include <vector>

#include "wave/types.hpp"

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

struct ImageShape {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  std::uint32_t pixelType = wave::kPixelTypeGrey;
  std::uint32_t levels = 2;
  std::int32_t bits[3] = {5, 5, 5};
  std::uint32_t seed = 1;
};

// An image written by WriteWaveStream: codes drawn from the seed (mostly
// zeros, so that runs occur), scales that give samples on the 0..255 scale.
Bytes WrittenImage(const ImageShape& shape);

// A grey image of one channel assembled from explicit one-per-byte symbols
// and values, packed with the library's packings; the counts in the header
// are the array sizes. Scales are all 1.
Bytes CraftedGreyImage(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       std::int32_t bits, std::vector<std::uint8_t> symbols,
                       std::vector<std::uint8_t> values);

wave::WaveHeader HeaderOf(const Bytes& image);
Bytes WithHeader(Bytes image, const wave::WaveHeader& header);

// Offset of scale entry g of channel c.
std::size_t ScaleOffset(const wave::WaveHeader& header, int channel, std::uint32_t entry);
Bytes WithScale(Bytes image, int channel, std::uint32_t entry, double scale);

}  // namespace hostile

// A picture and its wavelet analysis at one level count: what every encoder
// strategy starts from.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace rate {

// The picture to encode: one (grey) or three (red, green, blue) planes of
// samples 0..255, row-major, width x height each.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 or 3
  std::array<std::vector<double>, 3> planes;

  std::size_t PixelCount() const { return std::size_t{width} * height; }
};

// Interleaved 8-bit samples (1 or 3 per pixel) as a Picture.
Picture PictureFromSamples(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                           std::span<const std::uint8_t> samples);

// One channel of coded data: codes and scales as the file stores them.
struct ChannelCodes {
  std::int32_t bits = 8;
  std::vector<std::int32_t> codes;
  std::vector<double> scales;  // levels + 2
};

// The picture's coefficients at `levels`: the codec's own colour conversion
// and forward transform, the file's channels (grey, or Y, U, V), and what
// the strategies need to know about them.
struct Analysis {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;
  std::uint32_t channels = 0;
  std::uint32_t groupCount = 0;  // levels + 2
  // Per element, its sub-band group (0 finest detail .. levels + 1 approximation).
  std::vector<std::uint8_t> groupOf;
  std::vector<std::uint32_t> groupSize;
  std::array<std::vector<double>, 3> coefficients;
  // The channel's samples before the analysis (grey, or Y, U, V): what a
  // decode of the channel is compared with.
  std::array<std::vector<double>, 3> reference;
  // Per channel and group, the coefficient magnitudes, largest first.
  std::array<std::vector<std::vector<double>>, 3> magnitudes;
  // Weight of each channel's squared sample error in the squared error of the
  // decoded picture's samples (RGB for colour).
  std::array<double, 3> weight{};

  std::size_t PixelCount() const { return std::size_t{width} * height; }
};

Analysis Analyse(const Picture& picture, std::uint32_t levels);

// The deepest levels a picture of this size takes (every analysis step on a
// region of at least 2 x 2); -1 when not even one step fits.
int DeepestLevels(std::uint32_t width, std::uint32_t height);

}  // namespace rate

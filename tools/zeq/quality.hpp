// Differences between two images of the same size and kind.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "imageio/image.hpp"

namespace zeq {

struct ChannelDifference {
  double meanSquaredError = 0;
  double psnr = std::numeric_limits<double>::infinity();  // dB; infinite when equal
  int maxDifference = 0;
};

struct Difference {
  ChannelDifference overall;
  std::uint32_t channels = 0;
  std::array<ChannelDifference, 3> perChannel{};
};

// PSNR against a peak of 255 and the largest absolute difference, overall
// and per channel. Both images must have the same size and channel count.
Difference MeasureDifference(const imageio::Image& a, const imageio::Image& b);

}  // namespace zeq

// The checks of Encode's settings, image and output, made before any work,
// and the choices they leave settled.
#pragma once

#include <array>
#include <cstdint>

#include "wave/encode.hpp"

namespace wave::rate {

struct EncodeShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 grey, 3 colour
};

struct CheckedSettings {
  EncodeShape shape;
  int deepest = 0;                // DeepestLevels of the image
  std::uint32_t levels = 0;       // explicit road
  std::array<std::int32_t, 3> bits{};  // explicit road, or the widths fixed
                                       // for the search (one per channel)
  double threshold = 0;           // explicit road
  std::uint64_t size = 0;         // Size and BitsPerPixel: bytes at most
  std::uint64_t memoryLimit = 0;  // the default filled in
};

// Throws std::invalid_argument naming the first field out of its range.
CheckedSettings CheckEncode(const EncodeInput& image, const EncodeSettings& settings,
                            const EncodeOutput& output);

}  // namespace wave::rate

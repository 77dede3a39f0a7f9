// The regions that the steps of a multi-level transform work on.
//
// Step t works on region t: the top-left W>>t columns x H>>t rows of the
// plane (halving truncates). A step whose region is empty or a single sample
// changes nothing, and neither does any step after it, so the transforms stop
// (or start) below the first such step. That bounds the steps of a call by 32
// whatever its levels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave::transform {

struct Region {
  std::uint32_t width;
  std::uint32_t height;
};

// Region t of a W x H region; empty once t reaches 32.
constexpr Region RegionOfStep(std::uint32_t width, std::uint32_t height, std::uint64_t t) {
  if (t >= 32) return {0, 0};
  return {width >> t, height >> t};
}

// True when a step on this region can change a sample.
constexpr bool StepChangesSamples(Region r) {
  return r.width != 0 && r.height != 0 && (r.width >= 2 || r.height >= 2);
}

// The number of elements from the first sample of a region to just past its
// last, at the given stride.
constexpr std::size_t RegionExtent(std::uint32_t width, std::uint32_t height, std::size_t stride) {
  if (width == 0 || height == 0) return 0;
  return (std::size_t{height} - 1) * stride + width;
}

}  // namespace wave::transform

// ThresholdPlane and CountZeroCodes: encoder-side helpers beside the quantiser.

#include <cassert>
#include <cstddef>
#include <limits>

#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "kernels/encode_kernels.hpp"
#include "wave/quantise.hpp"

namespace wave {
namespace {

// Counts are 32-bit signed results; a plane can hold more (up to 2^32 - 1
// squared elements), so they saturate instead of wrapping.
std::int32_t SaturatedCount(std::uint64_t count) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(count > kMax ? kMax : count);
}

}  // namespace

std::int32_t ThresholdPlane(CoefPlane plane, double threshold, std::uint32_t width,
                            std::uint32_t height, std::int32_t levels) {
  numeric::ScopedExtendedPrecision precision;
  // With negative levels the approximation is the whole plane: no details.
  if (levels < 0) return 0;
  assert(plane.size() >= std::size_t{width} * height);
  const auto shift = static_cast<std::uint64_t>(levels) + 1;
  const std::uint32_t approximationRows = quantise::Halved(height, shift);
  const std::uint32_t approximationColumns = quantise::Halved(width, shift);
  const auto& k = kernels::ActiveEncodeKernels();
  std::uint64_t changed = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t begin = y < approximationRows ? approximationColumns : 0;
    changed += k.thresholdRow(plane.data() + std::size_t{y} * width + begin, width - begin,
                                      threshold);
  }
  return SaturatedCount(changed);
}

std::int32_t CountZeroCodes(ConstCodePlane codes, std::uint32_t width, std::uint32_t height) {
  const std::size_t elements = std::size_t{width} * height;
  assert(codes.size() >= elements);
  return SaturatedCount(quantise::CountZerosRow(codes.data(), elements));
}

}  // namespace wave

// RgbToYuvPlanes: R, G, B samples to Y, U, V, then ForwardHaar on each.

#include <cassert>
#include <cstddef>
#include <span>

#include "common/numeric.hpp"
#include "transform/encode_kernels.hpp"
#include "transform/region.hpp"
#include "transform/scratch_plane.hpp"
#include "wave/transform.hpp"

namespace wave {

void RgbToYuvPlanes(ConstCoefPlane red, ConstCoefPlane green, ConstCoefPlane blue, CoefPlane y,
                    CoefPlane u, CoefPlane v, std::uint32_t width, std::uint32_t height,
                    std::uint32_t stride, std::uint32_t planeRows, std::uint32_t levels) {
  numeric::ScopedExtendedPrecision precision;
  if (width == 0 || height == 0) return;
  const std::size_t extent = transform::RegionExtent(width, height, stride);
  assert(stride >= width);
  assert(red.size() >= extent && green.size() >= extent && blue.size() >= extent);

  // Only the region is converted: the forward transform reads nothing else,
  // and samples outside it are none of this call's business.
  using transform::ScratchPlane;
  ScratchPlane sy(extent, ScratchPlane::Fill::Uncleared);
  ScratchPlane su(extent, ScratchPlane::Fill::Uncleared);
  ScratchPlane sv(extent, ScratchPlane::Fill::Uncleared);
  const auto& k = kernels::GetEncodeKernels(kernels::DefaultKernelSet());
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::size_t at = std::size_t{row} * stride;
    k.rgbToYuvRow(red.data() + at, green.data() + at, blue.data() + at, sy.data() + at,
                           su.data() + at, sv.data() + at, width);
  }
  ForwardHaar(std::span<const double>(sy.data(), extent), y, width, height, stride, planeRows,
              levels);
  ForwardHaar(std::span<const double>(su.data(), extent), u, width, height, stride, planeRows,
              levels);
  ForwardHaar(std::span<const double>(sv.data(), extent), v, width, height, stride, planeRows,
              levels);
}

}  // namespace wave

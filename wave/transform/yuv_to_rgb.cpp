// YuvToRgbPlanes: InverseHaar on Y, U, V, then R, G, B for the whole planes.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>

#include "common/numeric.hpp"
#include "kernels/decode_kernels.hpp"
#include "transform/region.hpp"
#include "transform/scratch_plane.hpp"
#include "wave/transform.hpp"

namespace wave {

void YuvToRgbPlanes(CoefPlane y, CoefPlane u, CoefPlane v, CoefPlane red, CoefPlane green,
                    CoefPlane blue, std::int32_t width, std::int32_t height, std::int32_t stride,
                    std::int32_t planeRows, std::int32_t levels) {
  numeric::ScopedExtendedPrecision precision;
  // Every one of stride x planeRows elements of R, G and B is written.
  const std::size_t planeSize =
      stride > 0 && planeRows > 0
          ? static_cast<std::size_t>(stride) * static_cast<std::size_t>(planeRows)
          : 0;
  // The scratch planes also cover the region, should it reach past planeRows.
  const std::size_t regionExtent = width > 0 && height > 0 && stride > 0
                                       ? transform::RegionExtent(static_cast<std::uint32_t>(width),
                                                                 static_cast<std::uint32_t>(height),
                                                                 static_cast<std::size_t>(stride))
                                       : 0;
  assert(red.size() >= planeSize && green.size() >= planeSize && blue.size() >= planeSize);

  // Cleared, so that elements outside the region, which InverseHaar never
  // writes, convert from zeros (and give R = G = B = 0) rather than from
  // whatever the memory held.
  using transform::ScratchPlane;
  const std::size_t scratchSize = std::max(planeSize, regionExtent);
  ScratchPlane sy(scratchSize, ScratchPlane::Fill::Zeros);
  ScratchPlane su(scratchSize, ScratchPlane::Fill::Zeros);
  ScratchPlane sv(scratchSize, ScratchPlane::Fill::Zeros);
  if (regionExtent != 0) {
    InverseHaar(y, std::span<double>(sy.data(), scratchSize), width, height, stride, planeRows,
                levels);
    InverseHaar(u, std::span<double>(su.data(), scratchSize), width, height, stride, planeRows,
                levels);
    InverseHaar(v, std::span<double>(sv.data(), scratchSize), width, height, stride, planeRows,
                levels);
  }
  if (planeSize != 0)
    kernels::ActiveDecodeKernels()
        .yuvToRgbRow(sy.data(), su.data(), sv.data(), red.data(), green.data(), blue.data(),
                     planeSize);
  // The scratch planes are released V, U, Y: the reverse of their creation.
}

}  // namespace wave

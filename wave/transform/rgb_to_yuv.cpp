// RgbToYuvPlanes: R, G, B samples to Y, U, V, then ForwardHaar on each.

#include <cassert>
#include <cstddef>
#include <span>

#include "common/numeric.hpp"
#include "kernels/encode_kernels.hpp"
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
  // and samples outside it are none of this call's business. Output planes
  // that share no memory with the inputs or each other take the converted
  // samples themselves and are transformed in place; otherwise three
  // scratch planes hold them.
  const auto& k = kernels::ActiveEncodeKernels();
  auto overlap = [extent](const double* a, const double* b) {
    return a < b + extent && b < a + extent;
  };
  const double* const inputs[] = {red.data(), green.data(), blue.data()};
  double* const outputs[] = {y.data(), u.data(), v.data()};
  bool separate = true;
  for (int o = 0; o < 3; ++o) {
    for (const double* in : inputs) separate = separate && !overlap(outputs[o], in);
    for (int p = o + 1; p < 3; ++p) separate = separate && !overlap(outputs[o], outputs[p]);
  }
  using transform::ScratchPlane;
  ScratchPlane sy(separate ? 0 : extent, ScratchPlane::Fill::Uncleared);
  ScratchPlane su(separate ? 0 : extent, ScratchPlane::Fill::Uncleared);
  ScratchPlane sv(separate ? 0 : extent, ScratchPlane::Fill::Uncleared);
  double* const py = separate ? y.data() : sy.data();
  double* const pu = separate ? u.data() : su.data();
  double* const pv = separate ? v.data() : sv.data();
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::size_t at = std::size_t{row} * stride;
    k.rgbToYuvRow(red.data() + at, green.data() + at, blue.data() + at, py + at, pu + at, pv + at,
                  width);
  }
  ForwardHaar(std::span<const double>(py, extent), y, width, height, stride, planeRows, levels);
  ForwardHaar(std::span<const double>(pu, extent), u, width, height, stride, planeRows, levels);
  ForwardHaar(std::span<const double>(pv, extent), v, width, height, stride, planeRows, levels);
}

}  // namespace wave

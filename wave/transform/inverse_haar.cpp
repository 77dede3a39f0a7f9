// InverseHaar: levels + 1 synthesis steps, coarsest first; each step does
// columns, then rows.

#include <cassert>
#include <cstddef>
#include <cstring>

#include "common/numeric.hpp"
#include "transform/region.hpp"
#include "transform/scratch_plane.hpp"
#include "transform/synthesis_steps.hpp"
#include "wave/transform.hpp"

namespace wave {

namespace transform {

std::uint64_t CoarsestStep(std::uint32_t width, std::uint32_t height, std::uint64_t levels) {
  // Steps whose region is empty or a single sample change nothing.
  std::uint64_t top = 0;
  while (top < levels && StepChangesSamples(RegionOfStep(width, height, top + 1))) ++top;
  return top;
}

void SynthesiseRegion(double* plane, std::size_t stride, double* out, std::size_t outStride,
                      std::uint32_t width, std::uint32_t height, std::uint64_t levels,
                      double* scratch, const kernels::DecodeKernels& k) {
  const std::uint64_t top = CoarsestStep(width, height, levels);
  // Step t rebuilds region t in place (t >= 1) or region 0 into out. The
  // vertical pass reads the step's input region and writes T; the
  // horizontal pass reads T and writes the output, so the output may be the
  // input.
  for (std::uint64_t t = top + 1; t-- > 0;) {
    const Region r = RegionOfStep(width, height, t);
    const std::size_t m = r.height / 2;
    double* const target = t == 0 ? out : plane;
    const std::size_t targetStride = t == 0 ? outStride : stride;
    const std::size_t w = r.width;
    auto rowOf = [&](std::size_t row) -> const double* { return plane + row * stride; };
    for (std::size_t j = 0; j < m; ++j)
      k.synthesisePair(PairRows(j, m, rowOf), scratch + 2 * j * w, scratch + (2 * j + 1) * w, w);
    if (r.height % 2 != 0)
      std::memcpy(scratch + (r.height - 1) * w, plane + (r.height - 1) * stride, w * sizeof(double));
    for (std::size_t y = 0; y < r.height; ++y)
      k.synthesiseLine(scratch + y * w, target + y * targetStride, w);
  }
}

}  // namespace transform

void InverseHaar(CoefPlane source, CoefPlane destination, std::int32_t width, std::int32_t height,
                 std::int32_t stride, std::int32_t planeRows, std::int32_t levels) {
  numeric::ScopedExtendedPrecision precision;
  (void)planeRows;  // the scratch plane is sized by the region instead
  if (width <= 0 || height <= 0) return;
  const auto w0 = static_cast<std::uint32_t>(width);
  const auto h0 = static_cast<std::uint32_t>(height);
  assert(stride >= width);
  assert(source.size() >= transform::RegionExtent(w0, h0, static_cast<std::size_t>(stride)));
  assert(destination.size() >= transform::RegionExtent(w0, h0, static_cast<std::size_t>(stride)));

  // The intermediate plane T, W x H, reused by every step.
  transform::ScratchPlane intermediate(std::size_t{w0} * h0,
                                       transform::ScratchPlane::Fill::Uncleared);
  const auto& k = kernels::ActiveDecodeKernels();
  transform::SynthesiseRegion(source.data(), static_cast<std::size_t>(stride), destination.data(),
                              static_cast<std::size_t>(stride), w0, h0,
                              levels > 0 ? static_cast<std::uint64_t>(levels) : 0,
                              intermediate.data(), k);
}

}  // namespace wave

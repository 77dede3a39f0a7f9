// InverseHaar: levels + 1 synthesis steps, coarsest first; each step does
// columns, then rows.

#include <cassert>
#include <cstddef>

#include "common/numeric.hpp"
#include "transform/column_pass.hpp"
#include "transform/haar_lines.hpp"
#include "transform/region.hpp"
#include "transform/scratch_plane.hpp"
#include "wave/transform.hpp"

namespace wave {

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

  // Step t rebuilds region t of the source in place (t >= 1) or region 0 into
  // the destination (t = 0). Steps whose region is empty or a single sample
  // change nothing, so the coarsest step run is the last one that can.
  std::uint64_t top = 0;
  const std::uint64_t n = levels > 0 ? static_cast<std::uint64_t>(levels) : 0;
  while (top < n && transform::StepChangesSamples(transform::RegionOfStep(w0, h0, top + 1))) ++top;

  // The intermediate plane T, W x H at stride W, reused by every step. The
  // row pass writes the step's output directly: the column pass has read the
  // whole input region before it, so the destination may be the source.
  transform::ScratchPlane intermediate(std::size_t{w0} * h0,
                                       transform::ScratchPlane::Fill::Uncleared);
  double* const tp = intermediate.data();
  transform::ScratchPlane lines(transform::ColumnPassBufferSize(h0),
                                transform::ScratchPlane::Fill::Uncleared);
  const auto s = static_cast<std::ptrdiff_t>(stride);
  const auto tStride = static_cast<std::ptrdiff_t>(w0);

  double* const in = source.data();
  for (std::uint64_t t = top + 1; t-- > 0;) {
    const transform::Region r = transform::RegionOfStep(w0, h0, t);
    double* const out = t == 0 ? destination.data() : in;
    transform::ColumnPass(in, s, tp, tStride, r.width, r.height, lines.data(),
                          transform::SynthesiseLine);
    for (std::uint32_t y = 0; y < r.height; ++y)
      transform::SynthesiseLine(tp + y * tStride, 1, out + y * s, 1, r.width);
  }
}

}  // namespace wave

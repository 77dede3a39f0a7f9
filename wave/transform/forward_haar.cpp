// ForwardHaar: levels + 1 analysis steps, rows first, then columns.

#include <cassert>
#include <cstddef>

#include "common/numeric.hpp"
#include <cstring>

#include "transform/encode_kernels.hpp"
#include "transform/region.hpp"
#include "transform/scratch_plane.hpp"
#include "wave/transform.hpp"

namespace wave {

void ForwardHaar(ConstCoefPlane source, CoefPlane destination, std::uint32_t width,
                 std::uint32_t height, std::uint32_t stride, std::uint32_t planeRows,
                 std::uint32_t levels) {
  numeric::ScopedExtendedPrecision precision;
  (void)planeRows;  // the scratch plane is sized by the region instead
  if (width == 0 || height == 0) return;
  assert(stride >= width);
  assert(source.size() >= transform::RegionExtent(width, height, stride));
  assert(destination.size() >= transform::RegionExtent(width, height, stride));

  // The row-pass plane, W x H at stride W, reused by every step. The column
  // pass writes the destination directly: each pass reads only its input
  // plane, and the step's input is read completely before the destination is
  // written, so the destination may be the source.
  transform::ScratchPlane rowPass(std::size_t{width} * height,
                                  transform::ScratchPlane::Fill::Uncleared);
  double* const a = rowPass.data();
  const auto& k = kernels::GetEncodeKernels(kernels::DefaultKernelSet());
  const auto s = static_cast<std::ptrdiff_t>(stride);
  const auto aStride = static_cast<std::ptrdiff_t>(width);

  const double* in = source.data();
  double* const out = destination.data();
  for (std::uint64_t t = 0; t <= levels; ++t) {
    const transform::Region r = transform::RegionOfStep(width, height, t);
    // Step 0 always runs (it fills the destination); later steps stop as
    // soon as they could change nothing.
    if (t > 0 && !transform::StepChangesSamples(r)) break;
    for (std::uint32_t y = 0; y < r.height; ++y) k.analyseLine(in + y * s, a + y * aStride, r.width);
    // The column pass, a pair of rows at a time across every column: row r
    // of the low half and row h/2 + r of the detail half come from rows 2r
    // and 2r + 1; an odd last row is copied.
    const std::uint32_t half = r.height / 2;
    for (std::uint32_t row = 0; row < half; ++row)
      k.analysePair(a + 2 * row * aStride, a + (2 * row + 1) * aStride, out + row * s,
                    out + (half + row) * s, r.width);
    if (r.height % 2 != 0)
      std::memcpy(out + (r.height - 1) * s, a + (r.height - 1) * aStride, r.width * sizeof(double));
    in = out;  // the next step works in place on the new low band
  }
}

}  // namespace wave

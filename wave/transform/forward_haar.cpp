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

  // A step goes down the region a pair of rows at a time: both rows along
  // the row, then the pair across every column. The low row r goes straight
  // to the destination (every row it could overwrite has been read); the
  // detail rows, which could land on rows still to be read, wait in a
  // buffer of half the region until the step ends. An odd last row is
  // copied after its row pass. Every value is the same as with whole-plane
  // passes, so the destination may still be the source.
  const std::size_t w = width;
  transform::ScratchPlane buffer(w * (height / 2) + 3 * w, transform::ScratchPlane::Fill::Uncleared);
  double* const details = buffer.data();
  double* const upper = details + w * (height / 2);
  double* const lower = upper + w;
  double* const odd = lower + w;
  const auto& k = kernels::GetEncodeKernels(kernels::DefaultKernelSet());
  const auto s = static_cast<std::ptrdiff_t>(stride);

  const double* in = source.data();
  double* const out = destination.data();
  for (std::uint64_t t = 0; t <= levels; ++t) {
    const transform::Region r = transform::RegionOfStep(width, height, t);
    // Step 0 always runs (it fills the destination); later steps stop as
    // soon as they could change nothing.
    if (t > 0 && !transform::StepChangesSamples(r)) break;
    const std::uint32_t half = r.height / 2;
    for (std::uint32_t row = 0; row < half; ++row) {
      k.analyseLine(in + 2 * row * s, upper, r.width);
      k.analyseLine(in + (2 * row + 1) * s, lower, r.width);
      k.analysePair(upper, lower, out + row * s, details + row * w, r.width);
    }
    if (r.height % 2 != 0) k.analyseLine(in + (r.height - 1) * s, odd, r.width);
    for (std::uint32_t row = 0; row < half; ++row)
      std::memcpy(out + (half + row) * s, details + row * w, r.width * sizeof(double));
    if (r.height % 2 != 0) std::memcpy(out + (r.height - 1) * s, odd, r.width * sizeof(double));
    in = out;  // the next step works in place on the new low band
  }
}

}  // namespace wave

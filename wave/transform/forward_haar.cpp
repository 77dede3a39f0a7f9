// ForwardHaar: levels + 1 analysis steps, rows first, then columns.

#include <cassert>
#include <cstddef>
#include <cstring>

#include "common/numeric.hpp"
#include "transform/analysis_steps.hpp"
#include "kernels/encode_kernels.hpp"
#include "transform/region.hpp"
#include "transform/scratch_plane.hpp"
#include "wave/transform.hpp"

namespace wave {

namespace transform {

std::size_t AnalysisScratch(std::uint32_t width, std::uint32_t height) {
  return std::size_t{width} * (height / 2) + 3 * std::size_t{width};
}

void AnalysisSteps(const double* in, double* out, std::uint32_t width, std::uint32_t height,
                   std::size_t stride, std::uint32_t levels, double* scratch,
                   const kernels::EncodeKernels& k) {
  // A step goes down the region a pair of rows at a time: both rows along
  // the row, then the pair across every column. The low row r goes straight
  // to the destination (every row it could overwrite has been read, but for
  // row 0 of a step in place, which lands there after its pair); the
  // detail rows, which could land on rows still to be read, wait in a
  // buffer of half the region until the step ends. An odd last row is
  // copied after its row pass. Every value is the same as with whole-plane
  // passes, so the destination may still be the source.
  if (width == 0 || height == 0) return;
  const std::size_t w = width;
  double* const details = scratch;
  double* const upper = details + w * (height / 2);  // and lower after it: the pair's scratch
  double* const odd = upper + 2 * w;
  const auto s = static_cast<std::ptrdiff_t>(stride);
  for (std::uint64_t t = 0; t <= levels; ++t) {
    const Region r = RegionOfStep(width, height, t);
    // Step 0 always runs (it fills the destination); later steps stop as
    // soon as they could change nothing.
    if (t > 0 && !StepChangesSamples(r)) break;
    const std::uint32_t half = r.height / 2;
    for (std::uint32_t row = 0; row < half; ++row) {
      // Low row 0 of a step in place would land on the row being read: it
      // goes through the odd row's buffer (free until the pairs are done).
      double* const low = row == 0 && in == out ? odd : out + row * s;
      k.analyseRowPair(in + 2 * row * s, in + (2 * row + 1) * s, low, details + row * w, r.width,
                       upper);
      if (low == odd) std::memcpy(out, odd, r.width * sizeof(double));
    }
    if (r.height % 2 != 0) k.analyseLine(in + (r.height - 1) * s, odd, r.width);
    for (std::uint32_t row = 0; row < half; ++row)
      std::memcpy(out + (half + row) * s, details + row * w, r.width * sizeof(double));
    if (r.height % 2 != 0) std::memcpy(out + (r.height - 1) * s, odd, r.width * sizeof(double));
    in = out;  // the next step works in place on the new low band
  }
}

}  // namespace transform

void ForwardHaar(ConstCoefPlane source, CoefPlane destination, std::uint32_t width,
                 std::uint32_t height, std::uint32_t stride, std::uint32_t planeRows,
                 std::uint32_t levels) {
  numeric::ScopedExtendedPrecision precision;
  (void)planeRows;  // the scratch plane is sized by the region instead
  if (width == 0 || height == 0) return;
  assert(stride >= width);
  assert(source.size() >= transform::RegionExtent(width, height, stride));
  assert(destination.size() >= transform::RegionExtent(width, height, stride));
  transform::ScratchPlane buffer(transform::AnalysisScratch(width, height),
                                 transform::ScratchPlane::Fill::Uncleared);
  transform::AnalysisSteps(source.data(), destination.data(), width, height, stride, levels,
                           buffer.data(), kernels::ActiveEncodeKernels());
}

}  // namespace wave

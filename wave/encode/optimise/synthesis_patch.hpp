// One channel's decode held step by step, so that the change of a few
// coefficients can be carried through the synthesis over only the samples
// it reaches.
//
// Step t of the inverse transform reads its input, the W_t x H_t region t:
// the details of group t as the dequantiser gives them and, in its top-left
// quarter, what step t + 1 rebuilt. A change to a rectangle of that input
// reaches, through the vertical pass, the pairs of rows whose low rows lie
// within two of it or whose detail rows lie within one (the edge-aware rule
// reads L[j-2..j+2] and D[j-1..j+1]), and through the horizontal pass the
// pairs of columns within the same distances: a rectangle of the step's
// output about twice as large plus a margin of eight to ten samples, which
// is a rectangle of the next step's input. A code of group g is thus
// carried through g + 1 steps, each widening it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/decode_kernels.hpp"
#include "wave/types.hpp"

namespace wave::optimise {

// The rows of a footprint are a few samples long: they are copied in line
// rather than through a library call, which costs more than the copy.
inline void CopyRow(double* to, const double* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n * sizeof(double));
    return;
  }
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) std::memcpy(to + i, from + i, 4 * sizeof(double));
  for (; i < n; ++i) std::memcpy(to + i, from + i, sizeof(double));
}

// New values for the rectangle [x0, x1) x [y0, y1) of a plane, row-major
// (`values` may hold more than the rectangle: it only grows, so that a patch
// reused from move to move is not cleared each time).
struct Patch {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<double> values;

  std::int64_t Width() const { return x1 - x0; }
  std::int64_t Height() const { return y1 - y0; }
  double& At(std::int64_t x, std::int64_t y) {
    return values[static_cast<std::size_t>((y - y0) * Width() + (x - x0))];
  }
  const double& At(std::int64_t x, std::int64_t y) const {
    return values[static_cast<std::size_t>((y - y0) * Width() + (x - x0))];
  }
  void Resize(std::int64_t nx0, std::int64_t ny0, std::int64_t nx1, std::int64_t ny1) {
    x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1;
    const auto needed = static_cast<std::size_t>(Width() * Height());
    if (values.size() < needed) values.resize(needed);
  }
};

// Working memory of Propagate, reused from call to call.
struct PatchWork {
  std::vector<double> intermediate;          // rows of the vertical pass's output
  std::vector<double> overlay;               // input rows with the patch laid over them
  std::vector<const double*> rows;           // the input row each pair reads
  std::vector<double> line;                  // one output row of the line kernel
};

class SynthesisPyramid {
 public:
  // The decode of the codes: dequantised, then every step's output kept.
  // The details are read from `codes` as they are needed: the caller keeps
  // the plane alive and sets a code there when it commits its move. Uses
  // the kernels `k` (any set; they give the same doubles). With `samplesOnly`, only the decoded samples are kept (the pyramid then
  // answers Samples alone). `scratch` is working memory of the synthesis
  // (grown to width x height), which pyramids built one after the other
  // share.
  SynthesisPyramid(ConstCodePlane codes, ConstScaleTable scales, std::uint32_t width,
                   std::uint32_t height, std::uint32_t levels, const kernels::DecodeKernels& k,
                   std::vector<double>& scratch, bool samplesOnly = false);

  // The decoded samples (the last step's output), width x height.
  const std::vector<double>& Samples() const { return samples_; }

  // The step whose input holds the coefficients of group g: g itself, or
  // the coarsest step that changes samples for the groups above it.
  std::uint32_t EntryStep(std::uint32_t group) const { return group < top_ ? group : top_; }

  // Carries `change`, new values for a rectangle of step `step`'s input,
  // through steps step .. 0 without changing the pyramid: chain[t] receives
  // the rectangle of step t's output that changes, and its new values
  // (chain[0] is a rectangle of samples), and between[t] what changes of
  // the vertical pass's output where the pyramid holds it. The values are
  // those a whole decode of the changed coefficients gives, bit for bit.
  void Propagate(std::uint32_t step, const Patch& change, std::vector<Patch>& chain,
                 std::vector<Patch>& between, PatchWork& work) const;

  // Takes a change and what Propagate made for it.
  void Commit(std::uint32_t step, const Patch& change, const std::vector<Patch>& chain,
              const std::vector<Patch>& between);

  // The value at (x, y) of step t's input.
  double StepInput(std::uint32_t t, std::uint32_t x, std::uint32_t y) const {
    double value = 0;
    InputRow(t, y, x, x + 1, &value);
    return value;
  }

 private:
  void SynthesisePatch(std::uint32_t t, const Patch& in, Patch& out, Patch& between,
                       PatchWork& work) const;

  // The finest steps, whose moves are most of a search's, keep their
  // vertical pass's output (a plane of doubles and a quarter of one): a
  // change of a few columns then passes vertically through those columns
  // alone.
  static constexpr std::uint32_t kHeldSteps = 2;
  // Step t's input: its top-left quarter is step t + 1's output, held; the
  // rest are the codes' coefficients, dequantised when read (a code plane
  // holds them in half the bytes of a plane of doubles, and the caller
  // changes its codes as it takes moves).
  void InputRow(std::uint32_t t, std::int64_t y, std::int64_t x0, std::int64_t x1,
                double* out) const;
  void Write(std::uint32_t t, const Patch& patch);  // a change of step t's input

  std::uint32_t width_, height_, top_;
  const kernels::DecodeKernels* kernels_;
  std::vector<std::uint32_t> stepWidth_, stepHeight_;
  ConstCodePlane codes_;
  std::vector<double> factors_;
  std::vector<std::uint32_t> rowGroup_, columnGroup_;
  std::vector<std::vector<double>> output_;   // of steps 1 .. top_ (W_t x H_t)
  std::vector<std::vector<double>> between_;  // the vertical pass's output, steps 0 .. kHeldSteps-1
  std::vector<double> samples_;
};

}  // namespace wave::optimise

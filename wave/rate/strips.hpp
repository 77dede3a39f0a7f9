// The refinement of a channel's codes strip by strip. A strip of rows that
// starts at a multiple of 2^(levels+1) analyses, on its own, to exactly the
// coefficients that the whole plane's analysis puts at the strip's places
// in the sub-band layout; so a strip's codes can be refined against its
// own samples with planes of the strip's size only. Near a strip's top and
// bottom the decoder's smoothing of zero details sees other neighbours than
// in the whole image, which the refinement's choices take as they come.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rate/analysis.hpp"
#include "rate/quantiser.hpp"
#include "rate/scratch.hpp"

namespace wave::rate {

struct Strip {
  std::uint32_t first = 0;  // the strip's first row
  std::uint32_t rows = 0;
};

// The strips of an image of `height` rows at `levels`: about 128 rows each
// (a multiple of 2^(levels+1)), the last one taking the rest; one strip
// where the image is lower than two of them.
std::vector<Strip> RefinementStrips(std::uint32_t height, std::uint32_t levels);

// For each row of the strip's own sub-band layout, the row of the whole
// image's layout that holds the same coefficients, in the columns of the
// details of step `columnStep` (levels + 1: of the approximation). Columns
// keep their places.
std::vector<std::uint32_t> StripRowsInLayout(std::uint32_t height, std::uint32_t levels,
                                             const Strip& strip, std::uint32_t columnStep);

inline std::uint32_t ShiftedBy(std::uint32_t v, std::uint32_t t) { return t >= 32 ? 0 : v >> t; }

// Calls copy(step, stripRow, layoutRow, begin, end) for every stretch of
// columns of the strip's rows that share their place in the whole layout:
// the columns of step `step`'s details (levels + 1: of the approximation).
template <typename Copy>
void ForEachStripStepStretch(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                             const Strip& strip, Copy&& copy) {
  for (std::uint32_t step = 0; step <= levels + 1; ++step) {
    const std::uint32_t begin = step > levels ? 0 : ShiftedBy(width, step + 1);
    const std::uint32_t end = step > levels ? ShiftedBy(width, levels + 1) : ShiftedBy(width, step);
    if (begin >= end) continue;
    const std::vector<std::uint32_t> map = StripRowsInLayout(height, levels, strip, step);
    for (std::uint32_t y = 0; y < strip.rows; ++y) copy(step, y, map[y], begin, end);
  }
}

// The same without the step.
template <typename Copy>
void ForEachStripStretch(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                         const Strip& strip, Copy&& copy) {
  ForEachStripStepStretch(width, height, levels, strip,
                          [&](std::uint32_t, std::uint32_t y, std::uint32_t at,
                              std::uint32_t begin, std::uint32_t end) {
                            copy(y, at, begin, end);
                          });
}

// Refines the codes of `channel` (the whole plane's codes and scales) in
// the rows of one strip, as RefineCodes does for a whole plane.
// Codes: ChannelCodes or NarrowCodes.
template <typename Codes>
void RefineStrip(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                 Codes& codes, const Strip& strip, int rounds, Scratch& scratch);

// Analyse (without the channels' samples) strip by strip: each strip of
// RefinementStrips made from the picture's bytes and analysed on its own,
// the strips of all channels shared out among `threads` threads. The same
// coefficients, bit for bit, with planes of a strip's size as working
// memory; `compactly`, kept in the analysis' compact form instead (2 bytes
// a coefficient but for the approximation).
Analysis AnalyseInStrips(const Picture& picture, std::uint32_t levels, unsigned threads,
                         bool compactly = false);

// The strips a width trial measures in a tall picture: a few evenly spread
// ones, together about a quarter of the rows or more. Empty where the
// picture has too few strips to leave any out: the trials then measure the
// whole plane.
std::vector<Strip> TrialStrips(std::uint32_t height, std::uint32_t levels);

// Width trials of one channel on one strip: the strip's own coefficients
// (the whole plane's at its places) quantised with each trial's settings
// and the whole plane's scales at them, the bytes the zero-run coder gives
// the strip's plane and the squared error of its decode against the
// strip's samples. The strip's coefficients and samples are made once for
// all the trials; points[t] is trial t's.
struct StripPoint {
  std::uint64_t bytes = 0;
  double error = 0;
};
struct StripTrial {
  QuantiserSettings settings;
  const std::vector<double>* scales = nullptr;
};
void MeasureStripTrials(const Picture& picture, const Analysis& analysis, std::uint32_t channel,
                        std::span<const StripTrial> trials, const Strip& strip, Scratch& scratch,
                        std::span<StripPoint> points);

// A finished file's figures on one strip, without the file: the strip's
// own coefficients quantised with the whole plane's scales, the bytes the
// zero-run coder gives them (which refining keeps), and the squared error
// of their decode, refined as the finished file's strips are (`rounds`),
// against the strip's samples.
StripPoint RefinedStripTrial(const Picture& picture, const Analysis& analysis,
                             std::uint32_t channel, const QuantiserSettings& settings,
                             const std::vector<double>& scales, const Strip& strip, int rounds,
                             Scratch& scratch);

// Squared error, summed over the plane, of the channel's decode (the
// dequantiser and the decoder's inverse transform) against its samples,
// worked out strip by strip as the refinement sees it.
template <typename Codes>
double StripsSquaredError(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                          const Codes& codes, Scratch& scratch);

}  // namespace wave::rate

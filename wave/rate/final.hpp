// The finished file, made from the picture's bytes: the search chose the
// level count, the widths, the scales and the trade of error against bits
// from its compact analysis; here each channel is analysed again, strip by
// strip (exactly the whole plane's coefficients), quantised straight into
// narrow codes, its isolated codes dropped in the file's order, refined
// strip by strip and coded, one channel after another, so that no plane of
// doubles and at most one channel's codes exist at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "rate/analysis.hpp"
#include "rate/quantiser.hpp"
#include "rate/scratch.hpp"

namespace wave::rate {

struct FinishChoices {
  std::uint32_t levels = 0;
  // Per channel: the quantiser's settings (width, lambda) and the scales
  // of its groups (levels + 2).
  std::array<QuantiserSettings, 3> settings;
  std::array<std::vector<double>, 3> scales;
  int refineRounds = 0;
};

// The file's bytes. The same codes as quantising the whole plane's
// analysis with these scales and settings (QuantizePlaneAtScales), then
// refining it strip by strip (RefineStrip); `threads` share out the strips.
std::vector<std::uint8_t> FinishedFile(const Picture& picture, const FinishChoices& choices,
                                       unsigned threads);

// One channel's codes before the refinement: what QuantizePlaneAtScales gives
// for the whole plane's analysis, made strip by strip.
void FinishedCodes(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                   const QuantiserSettings& settings, const std::vector<double>& scales,
                   unsigned threads, NarrowCodes& codes);
// The same with a scratch for each thread (whose planes it takes first).
void FinishedCodes(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                   const QuantiserSettings& settings, const std::vector<double>& scales,
                   unsigned threads, NarrowCodes& codes, std::vector<Scratch>& scratches);

}  // namespace wave::rate

// Working memory of the rate control, reused from call to call so that the
// search's many trials do not each take fresh planes from the system.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rate/analysis.hpp"
#include "wave/types.hpp"

namespace wave::rate {

struct Scratch {
  // The zero-run coder's symbols and values (sizes).
  std::vector<std::uint8_t> symbols, values;
  // A decoded plane (errors of one channel; the decode RefineCodes keeps).
  std::vector<double> plane;
  // RefineCodes: what its decode misses (then the decode of its trial), the
  // coefficients it aims at, and the codes it tries.
  std::vector<double> residual, wanted;
  std::vector<std::int32_t> trialCodes;
  // Codes of one channel whose size alone is wanted.
  ChannelCodes codes;
  NarrowCodes narrow;
  // The decoder's pixels (errors of a whole file).
  wave::PixelBuffer pixels;
  // A strip's samples and codes (the refinement strip by strip).
  std::shared_ptr<ChannelSamples> stripSamples;
  ChannelCodes stripCodes;
};

}  // namespace wave::rate

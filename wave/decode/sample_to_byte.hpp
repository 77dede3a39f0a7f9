// A sample on the 0..255 scale to its byte, for loops that hold
// ScopedExtendedPrecision around the whole row instead of setting it per
// sample (SampleToByte does that for a single call).
#pragma once

#include <cstdint>

#include "common/numeric.hpp"

namespace wave::decode {

// <= 0 (and NaN, which no finite coefficient produces) gives 0, >= 255
// gives 255; in between, round to nearest, an exact half to the even byte.
// The caller holds ScopedExtendedPrecision, so the unit rounds to nearest.
inline std::uint8_t SampleToByteInScope(double sample) {
  if (!(sample > 0.0)) return 0;
  if (sample >= 255.0) return 255;
  return static_cast<std::uint8_t>(numeric::RoundHalfEvenClamped(sample, 0, 255));
}

}  // namespace wave::decode

// Scale tables arrive from the file unchecked. A scale that is not finite, or
// whose reciprocal does not fit a double, would turn into NaN or infinite
// coefficients (or stop a program with floating-point traps on); the decoder
// refuses such a table before any sample is computed.
#pragma once

#include <cstdint>

#include "wave/types.hpp"

namespace wave::decode {

// Throws FormatError naming the channel and entry when one of the first
// `entries` scales cannot be dequantised with.
void CheckScaleTable(ConstScaleTable table, std::uint32_t entries, int channel);

}  // namespace wave::decode

#include "decode/scale_check.hpp"

#include <cmath>
#include <string>

#include "common/numeric.hpp"
#include "wave/errors.hpp"

namespace wave::decode {

namespace {

// An extended value rounds to a finite double exactly when its magnitude is
// below 2^1024 - 2^970, the midpoint between the largest double and 2^1024
// (the tie goes to the even 2^1024, which is infinite).
bool RoundsToFiniteDouble(numeric::Ext v) {
  const numeric::Ext limit = std::ldexp(1.0L, 1024) - std::ldexp(1.0L, 970);
  return std::fabs(v) < limit;
}

}  // namespace

void CheckScaleTable(ConstScaleTable table, std::uint32_t entries, int channel) {
  numeric::ScopedExtendedPrecision precision;
  for (std::uint32_t g = 0; g < entries && g < table.size(); ++g) {
    const double s = table[g];
    const char* fault = nullptr;
    if (!std::isfinite(s)) {
      fault = "is not a finite number";
    } else if (s != 0.0 && !RoundsToFiniteDouble(1.0L / static_cast<numeric::Ext>(s))) {
      // The extended range holds 1/s for every finite non-zero double.
      fault = "has no finite reciprocal";
    }
    if (fault)
      throw FormatError("invalid image file: scale " + std::to_string(g) + " of channel " +
                        std::to_string(channel) + " " + fault);
  }
}

}  // namespace wave::decode

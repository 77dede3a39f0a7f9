/*
 * Goes through the leading entries of one channel's scale table and throws at the first that
 * cannot be inverted into a finite double; zero passes.
 */
#include "decode/scale_check.hpp"

#include <cmath>
#include <string>

#include "common/numeric.hpp"
#include "wave/errors.hpp"

namespace wave::decode {

void CheckScaleTable(ConstScaleTable table, std::uint32_t entries, int channel) {
  // Must be in force before the division below: for 1e-310 the reciprocal, 1e310, is past a
  // double's largest value, about 1.8e308, so that scale is refused.
  numeric::ScopedExtendedPrecision precision;
  for (std::uint32_t g = 0; g < entries && g < table.size(); ++g) {
    const double s = table[g];
    const char* fault = nullptr;
    if (!std::isfinite(s)) {
      fault = "is not a finite number";
    } else if (s != 0.0 && !numeric::StoresFinite(numeric::Ext(1) / numeric::Ext(s))) {
      // The extended range holds 1/s for every finite non-zero double.
      fault = "has no finite reciprocal";
    }
    if (fault)
      throw FormatError("invalid image file: scale " + std::to_string(g) + " of channel " +
                        std::to_string(channel) + " " + fault);
  }
}

}  // namespace wave::decode

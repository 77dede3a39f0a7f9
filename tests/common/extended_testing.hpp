// Ext and the x87's long double, for the x86 tests that measure the
// numeric model against quad precision in either build.
#pragma once

#include <cfloat>
#include <cstdint>

#include "common/numeric.hpp"

namespace wave::testing {

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
inline long double ToLongDouble(numeric::Ext v) { return numeric::ToX87(numeric::AsExtended(v)); }
inline numeric::Ext FromLongDouble(long double v) {
  return numeric::FromExtended(numeric::FromX87(v));
}
#endif

// The 11 bits of a 64-bit significand below a double's 53.
inline int BitsBelowDouble(numeric::Ext v) {
  return static_cast<int>(numeric::AsExtended(v).Significand() & 0x7FF);
}

}  // namespace wave::testing

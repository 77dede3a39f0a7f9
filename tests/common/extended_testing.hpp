// Ext and the x87's long double, for the x86 tests that measure the
// numeric model against quad precision in either build.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "common/numeric.hpp"

namespace wave::testing {

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
inline long double ToLongDouble(numeric::Ext v) { return numeric::ToX87(numeric::AsExtended(v)); }
inline numeric::Ext FromLongDouble(long double v) {
  return numeric::FromExtended(numeric::FromX87(v));
}
#endif

// Quad precision (IEEE binary128), for tests that round exact values once:
// __float128 on x86, long double on aarch64 (binary128 there).
#if defined(__SIZEOF_FLOAT128__)
using Binary128 = __float128;
#elif LDBL_MANT_DIG == 113
using Binary128 = long double;
#endif

// The Ext value in quad precision (exact: 64 bits fit the 113 of a quad).
inline Binary128 ToQuad(numeric::Ext v) {
  const numeric::Extended e = numeric::AsExtended(v);
  if (e.IsZero()) return e.Negative() ? -Binary128(0) : Binary128(0);
  if (e.IsSpecial()) return static_cast<Binary128>(e.Store());  // infinity or NaN
  Binary128 q = static_cast<Binary128>(e.Significand());
  int exp = e.Exponent() - 63;
  for (; exp > 1000; exp -= 1000) q *= static_cast<Binary128>(0x1p1000);
  for (; exp < -1000; exp += 1000) q *= static_cast<Binary128>(0x1p-1000);
  q *= static_cast<Binary128>(std::ldexp(1.0, exp));
  return e.Negative() ? -q : q;
}

// The 11 bits of a 64-bit significand below a double's 53.
inline int BitsBelowDouble(numeric::Ext v) {
  return static_cast<int>(numeric::AsExtended(v).Significand() & 0x7FF);
}

}  // namespace wave::testing

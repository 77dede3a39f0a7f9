// The numeric model of the codec, in one place.
//
// Samples, coefficients and scales are stored as 64-bit IEEE doubles. Every
// formula is evaluated in extended precision (64-bit significand, round to
// nearest) from its stored double operands, in the order written, and is
// rounded to a double once, when it is stored. On x86-64 with g++ that is
// `long double` on the x87 unit; `Ext` names it.
//
// Kernels write that directly:  out = double((Ext(a) + Ext(b)) * kHaarK);
// Never keep an intermediate in a double, never let the compiler contract a
// product and a sum (the build passes -ffp-contract=off).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace wave::numeric {

using Ext = long double;

static_assert(std::numeric_limits<Ext>::digits == 64,
              "the codec needs a long double with a 64-bit significand "
              "(x87 extended precision); this target does not have one");
static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE binary64");

// The Haar factor: the double nearest to 1/sqrt(2), bit pattern
// 0x3FE6A09E667F3BCD. (1.0 / std::sqrt(2.0) is one unit lower.)
inline constexpr double kHaarK = 0.70710678118654757;

// The synthesis weights of the edge-aware rule, nearest extended values.
inline constexpr Ext kWeight08 = 0.8L;
inline constexpr Ext kWeight02 = 0.2L;

// Colour constants, nearest extended values to their decimals.
inline constexpr Ext kYFromR = 0.3L;
inline constexpr Ext kYFromG = 0.59L;
inline constexpr Ext kYFromB = 0.11L;
inline constexpr Ext kUScale = 0.493L;
inline constexpr Ext kVScale = 0.877L;
inline constexpr Ext kRFromV = 1.140251L;
inline constexpr Ext kBFromU = 2.028398L;
inline constexpr Ext kGFromRest = 1.694915L;

// The one rounding from extended precision to a stored double.
inline double Store(Ext v) { return static_cast<double>(v); }

// Round to the nearest integer, an exact half to the even one, then clamp
// to [lo, hi]. NaN gives 0. Defined for every input (no UB on overflow).
// Assumes the FPU rounds to nearest (see ScopedExtendedPrecision).
inline std::int64_t RoundHalfEvenClamped(Ext v, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<Ext>(lo)) return lo;
  if (v >= static_cast<Ext>(hi)) return hi;
  // rintl is one FRNDINT; nearbyintl also saves and restores the FPU
  // environment around it, which costs ten times as much. The only
  // difference is the inexact flag, which is masked everywhere.
  return static_cast<std::int64_t>(std::rintl(v));
}

// Round half to even into a 32-bit code. Values outside the int32 range
// saturate; NaN gives 0.
inline std::int32_t RoundToInt32(Ext v) {
  return static_cast<std::int32_t>(RoundHalfEvenClamped(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Sets the x87 unit to 64-bit precision and round-to-nearest, and the SSE
// unit to round-to-nearest with subnormals kept (no flush-to-zero, no
// denormals-are-zero), for the life of the object; restores the caller's
// state afterwards. Exception masks are left as the caller set them. A
// Windows process may start with 53-bit precision, under which `long double`
// arithmetic silently loses the extended significand, and a caller may have
// changed either unit's rounding. Every public numeric operation holds one.
class ScopedExtendedPrecision {
 public:
  ScopedExtendedPrecision() noexcept;
  ~ScopedExtendedPrecision();
  ScopedExtendedPrecision(const ScopedExtendedPrecision&) = delete;
  ScopedExtendedPrecision& operator=(const ScopedExtendedPrecision&) = delete;

 private:
  std::uint16_t savedX87_ = 0;
  std::uint32_t savedSse_ = 0;
  bool changedX87_ = false;
  bool changedSse_ = false;
};

}  // namespace wave::numeric

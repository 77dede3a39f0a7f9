// The numeric model of the codec, in one place.
//
// Samples, coefficients and scales are stored as 64-bit IEEE doubles. Every
// formula is evaluated in extended precision (64-bit significand, round to
// nearest, ties to even) from its stored double operands, in the order
// written, and is rounded to a double once, when it is stored. `Ext` names
// the extended type:
//   - x86 builds: `long double` on the x87 unit (the Win32 programs, their
//     floating-point traps and precision control rely on it);
//   - every other target, and x86 builds configured with
//     WAVE_PORTABLE_EXTENDED=ON: `Extended` (extended.hpp), the same
//     arithmetic in integers, bit for bit.
// Nothing outside this folder needs to know which one it got: kernels write
//   out = numeric::Store((Ext(a) + Ext(b)) * kHaarK);
// with the named constants below, never `long double` or its literals.
// Never keep an intermediate in a double, never let the compiler contract a
// product and a sum (the build passes -ffp-contract=off).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/extended.hpp"

#if !defined(WAVE_PORTABLE_EXTENDED) && LDBL_MANT_DIG != 64
#define WAVE_PORTABLE_EXTENDED 1
#endif
#if defined(WAVE_PORTABLE_EXTENDED) && !WAVE_PORTABLE_EXTENDED
#undef WAVE_PORTABLE_EXTENDED
#endif

namespace wave::numeric {

static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE binary64");

// The Haar factor: the double nearest to 1/sqrt(2), bit pattern
// 0x3FE6A09E667F3BCD. (1.0 / std::sqrt(2.0) is one unit lower.)
inline constexpr double kHaarK = 0.70710678118654757;

// A constant of the portable build: an Extended value that x86-only code
// (the AVX kernels, which keep the x87's long double for their splits of
// the constants) may also take as the equal long double.
struct ExtendedConstant {
  Extended value;
  constexpr operator Extended() const noexcept { return value; }  // NOLINT: implicit

  // Arithmetic with a double or an Extended is Extended arithmetic (never
  // the long double one that the conversion below would also allow).
  template <typename T>
  static constexpr bool kOperand = std::is_same_v<T, Extended> || std::is_same_v<T, double>;
#define WAVE_CONSTANT_OPERATOR(op)                                                           \
  template <typename T>                                                                      \
    requires kOperand<T>                                                                     \
  friend Extended operator op(T a, ExtendedConstant c) noexcept { return Extended(a) op c.value; } \
  template <typename T>                                                                      \
    requires kOperand<T>                                                                     \
  friend Extended operator op(ExtendedConstant c, T a) noexcept { return c.value op Extended(a); }
  WAVE_CONSTANT_OPERATOR(+)
  WAVE_CONSTANT_OPERATOR(-)
  WAVE_CONSTANT_OPERATOR(*)
  WAVE_CONSTANT_OPERATOR(/)
#undef WAVE_CONSTANT_OPERATOR

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
  constexpr operator long double() const noexcept {  // NOLINT: implicit
    long double v = static_cast<long double>(value.Significand());
    for (int e = value.Exponent() - 63; e < 0; ++e) v /= 2;
    for (int e = value.Exponent() - 63; e > 0; --e) v *= 2;
    return value.Negative() ? -v : v;
  }
#endif
};

// The constants as Extended values: the nearest 64-bit-significand values
// to their decimals.
namespace portable {
inline constexpr ExtendedConstant kWeight08{Extended::Ratio(8, 10)};
inline constexpr ExtendedConstant kWeight02{Extended::Ratio(2, 10)};
inline constexpr ExtendedConstant kYFromR{Extended::Ratio(3, 10)};
inline constexpr ExtendedConstant kYFromG{Extended::Ratio(59, 100)};
inline constexpr ExtendedConstant kYFromB{Extended::Ratio(11, 100)};
inline constexpr ExtendedConstant kUScale{Extended::Ratio(493, 1000)};
inline constexpr ExtendedConstant kVScale{Extended::Ratio(877, 1000)};
inline constexpr ExtendedConstant kRFromV{Extended::Ratio(1140251, 1000000)};
inline constexpr ExtendedConstant kBFromU{Extended::Ratio(2028398, 1000000)};
inline constexpr ExtendedConstant kGFromRest{Extended::Ratio(1694915, 1000000)};

inline double Store(Extended v) { return v.Store(); }
inline std::int64_t RoundHalfEvenClamped(Extended v, std::int64_t lo, std::int64_t hi) {
  return v.RoundHalfEvenClamped(lo, hi);
}
}  // namespace portable

#if defined(WAVE_PORTABLE_EXTENDED)

using Ext = Extended;
using portable::kBFromU;
using portable::kGFromRest;
using portable::kRFromV;
using portable::kUScale;
using portable::kVScale;
using portable::kWeight02;
using portable::kWeight08;
using portable::kYFromB;
using portable::kYFromG;
using portable::kYFromR;
using portable::RoundHalfEvenClamped;
using portable::Store;

// Which of the two this build has (for the tests of the x87's own modes).
inline constexpr bool kX87Extended = false;
// The value as an Extended, for tests that look at its bits, and back.
inline Extended AsExtended(Ext v) { return v; }
inline Ext FromExtended(Extended v) { return v; }

#else

using Ext = long double;

static_assert(std::numeric_limits<Ext>::digits == 64,
              "the x87 build needs a long double with a 64-bit significand; "
              "configure with WAVE_PORTABLE_EXTENDED=ON");

inline constexpr bool kX87Extended = true;
inline Extended AsExtended(Ext v) { return FromX87(v); }
inline Ext FromExtended(Extended v) { return ToX87(v); }
inline Ext Abs(Ext v) { return std::fabs(v); }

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

#endif

// Round half to even into a 32-bit code. Values outside the int32 range
// saturate; NaN gives 0.
inline std::int32_t RoundToInt32(Ext v) {
  return static_cast<std::int32_t>(RoundHalfEvenClamped(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Whether Store(v) is finite: |v| below 2^1024 - 2^970, the midpoint between
// the largest double and 2^1024 (the tie goes to the even 2^1024, which is
// infinite). NaN is not.
inline bool StoresFinite(Ext v) {
  const Ext limit = Ext(0x1p1023) * Ext(2.0) - Ext(0x1p970);
  return v < limit && -limit < v;
}

// Sets the x87 unit to 64-bit precision and round-to-nearest, and the SSE
// unit to round-to-nearest with subnormals kept (no flush-to-zero, no
// denormals-are-zero), for the life of the object; restores the caller's
// state afterwards. Exception masks are left as the caller set them. A
// Windows process may start with 53-bit precision, under which `long double`
// arithmetic silently loses the extended significand, and a caller may have
// changed either unit's rounding. Every public numeric operation holds one.
// On other processors it does nothing: the portable type needs no modes.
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

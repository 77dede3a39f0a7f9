// The extended constants of the numeric model as pairs of doubles, for the
// fast kernels' exact arithmetic (avx2/exact.hpp gives the method). They
// are made at compile time from the constants' 64-bit significands as the
// portable extended type holds them, so every processor gets the same
// pairs (on x86 those values are the x87's literals, which
// ConstantsAreTheX87Literals checks).
#pragma once

#include <cstdint>

#include "common/numeric.hpp"

namespace wave::simd {

// A value as the sum of two doubles.
struct Split {
  double hi;
  double lo;
};

// v * 2^e exactly, for v and the result normal doubles.
constexpr double TimesPowerOfTwo(double v, int e) {
  for (; e > 0; --e) v *= 2;
  for (; e < 0; ++e) v /= 2;
  return v;
}

// A finite non-zero extended constant as hi + lo, exactly: hi the double
// nearest to it (a half to even), lo the rest, at most 11 bits, which a
// double holds.
constexpr Split SplitExtended(const numeric::ExtendedConstant& constant) {
  const numeric::Extended v = constant.value;
  const int unit = v.Exponent() - 63;  // the weight of the significand's last bit
  std::uint64_t top = v.Significand() >> 11;
  auto rest = static_cast<std::int64_t>(v.Significand() & 0x7FF);
  if (rest > 0x400 || (rest == 0x400 && (top & 1) != 0)) {
    ++top;  // at most 2^53: still exact in a double
    rest -= 0x800;
  }
  const double hi = TimesPowerOfTwo(static_cast<double>(top), unit + 11);
  const double lo = TimesPowerOfTwo(static_cast<double>(rest), unit);
  return v.Negative() ? Split{-hi, -lo} : Split{hi, lo};
}

// A positive extended constant cut at 2^exponent: hi its bits from
// 2^exponent up, lo the bits below (both exact, for a cut that leaves hi at
// most 53 bits and lo at most 53).
constexpr Split CutAt(const numeric::ExtendedConstant& constant, int exponent) {
  const numeric::Extended v = constant.value;
  const int unit = v.Exponent() - 63;
  const int below = exponent - unit;  // how many of the significand's bits lie below the cut
  if (below < 11 || below > 53) throw "the cut must leave both parts within a double";
  const std::uint64_t lowBits = v.Significand() & ((std::uint64_t{1} << below) - 1);
  return {TimesPowerOfTwo(static_cast<double>(v.Significand() - lowBits), unit),
          TimesPowerOfTwo(static_cast<double>(lowBits), unit)};
}

// Whether hi + lo is the positive constant exactly: both whole multiples of
// its last place, their multiples summing to its significand.
constexpr bool SumsTo(Split split, const numeric::ExtendedConstant& constant) {
  const numeric::Extended v = constant.value;
  const int unit = v.Exponent() - 63;
  const double hiUnits = TimesPowerOfTwo(split.hi, -unit);
  const double loUnits = TimesPowerOfTwo(split.lo, -unit);
  if (v.Negative() || hiUnits < 0 || loUnits < 0 || hiUnits >= 0x1p64 || loUnits >= 0x1p64)
    return false;
  const auto hiWhole = static_cast<std::uint64_t>(hiUnits);
  const auto loWhole = static_cast<std::uint64_t>(loUnits);
  return static_cast<double>(hiWhole) == hiUnits && static_cast<double>(loWhole) == loUnits &&
         hiWhole + loWhole == v.Significand();
}

// The product of a split constant and a double as a pair of doubles, to
// about 2^-106 of it (Dekker's product, evaluated by the compiler).
constexpr Split TimesDouble(Split a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double ac = kSplitter * a.hi, bc = kSplitter * b;
  const double ah = ac - (ac - a.hi), al = a.hi - ah;
  const double bh = bc - (bc - b), bl = b - bh;
  const double p = a.hi * b;
  const double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  const double lo = e + a.lo * b;
  const double hi = p + lo;
  return {hi, lo - (hi - p)};
}

}  // namespace wave::simd

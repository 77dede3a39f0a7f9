// Inputs for checking fast kernels against their references: typical
// samples, doubles of every kind (all exponents, subnormals, signed zeros,
// infinities, NaN), values that repeat (so that the equality tests of the
// edge-aware rule fire), and pairs whose exact result lies next to a
// rounding midpoint of the doubles, where extended precision rounding twice
// and one correct rounding part.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace wave::testing {

inline std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

class KernelInputs {
 public:
  explicit KernelInputs(std::uint64_t seed) : rng_(seed) {}

  // A sample or coefficient as a decoder sees them (often 0, often equal to
  // the one before), or now and then a double of any kind.
  double Typical();
  // Any double: random sign, exponent and significand, with extra weight on
  // the special ones.
  double AnyDouble();
  // A value from a small set, so that neighbours compare equal.
  double Repeating();
  // Mostly typical, sometimes any kind, sometimes repeating.
  double Mixed();

  // a, b with (a + b) * k within about 2^-100 of a midpoint between two
  // doubles, shifted by `offset` units of 2^-64 of the result.
  void PlainNearMidpoint(double& a, double& b, int offset);
  // own, neighbour with (own*0.8 + neighbour*0.2) * k close to a midpoint.
  void LeanNearMidpoint(double& own, double& neighbour);

  std::vector<double> Line(std::size_t length, int kind);

  std::mt19937_64& rng() { return rng_; }
  int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

 private:
  std::mt19937_64 rng_;
  double last_ = 0.0;
};

// Whether two doubles have the same bits; NaNs count as equal when both are
// NaN (kernels may pass either NaN on, as x87 and SSE order their payloads
// alike, but this keeps the check independent of that).
inline bool SameBits(double a, double b) {
  if (a != a && b != b) return true;
  return Bits(a) == Bits(b);
}

}  // namespace wave::testing

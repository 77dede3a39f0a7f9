/*
 * Draws doubles from one seeded generator to feed numeric kernels, either singly, as whole lines,
 * or as operand pairs solved backwards from a chosen result. Line picks a mix by its kind and
 * fills each element through the single-value draws. These share the generator and the last
 * remembered sample, so adding, dropping or reordering a draw changes every later input for the
 * same seed.
 */
#include "simd/kernel_inputs.hpp"

#include <cmath>
#include <limits>

#include "common/numeric.hpp"

namespace wave::testing {

using numeric::Ext;

double KernelInputs::AnyDouble() {
  switch (Below(16)) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return std::numeric_limits<double>::infinity();
    case 3: return -std::numeric_limits<double>::infinity();
    case 4: return std::numeric_limits<double>::quiet_NaN();
    case 5: return std::numeric_limits<double>::denorm_min() * static_cast<double>(rng_() % 1000);
    case 6: return std::numeric_limits<double>::max() * (Below(2) ? 1 : -1);
    // Exponents run from -1074 to 1023, so each power of two a double can hold may come up,
    // subnormal ones included.
    case 7: return std::ldexp(1.0, Below(2098) - 1074);
    default: {
      // Random significand and sign, exponent anywhere in the range.
      const std::uint64_t bits = (rng_() & 0x800FFFFFFFFFFFFFull) |
                                 (static_cast<std::uint64_t>(Below(2046) + 1) << 52);
      // The exponent field is 1 to 2046, so this branch yields only normal, finite values.
      return std::bit_cast<double>(bits);
    }
  }
}

double KernelInputs::Typical() {
  std::uniform_real_distribution<double> value(-300.0, 300.0);
  switch (Below(8)) {
    case 0: return 0.0;
    // Repeats the last uniform draw, not the last value returned: zeros in between leave it alone.
    case 1: return last_;
    case 2: return -0.0;
    default: last_ = value(rng_); return last_;
  }
}

double KernelInputs::Repeating() {
  static constexpr double kSet[] = {0.0, -0.0, 1.0, 14.142135623730951, -7.5, 255.0, 128.5};
  return kSet[Below(7)];
}

double KernelInputs::Mixed() {
  const int r = Below(20);
  if (r == 0) return AnyDouble();
  if (r < 5) return Repeating();
  return Typical();
}

void KernelInputs::PlainNearMidpoint(double& a, double& b, int offset) {
  // A midpoint between two doubles of the range samples live in (or of any
  // range, now and then), pulled back through k.
  double d;
  if (Below(4) == 0) {
    d = std::ldexp(1.0 + static_cast<double>(rng_() >> 12) * 0x1p-52, Below(1200) - 600);
  } else {
    std::uniform_real_distribution<double> value(0.5, 400.0);
    d = value(rng_);
  }
  if (Below(2)) d = -d;
  // Stepping towards 2 * d moves away from zero for either sign; for d = 1 the midpoint is 1 +
  // 2^-53, which a double cannot hold.
  const Ext mid = static_cast<Ext>(d) + static_cast<Ext>(std::nextafter(d, 2 * d) - d) / Ext(2);
  const Ext target = mid * (Ext(1) + static_cast<Ext>(offset) * Ext(0x1p-64));
  const Ext sum = target / static_cast<Ext>(numeric::kHaarK);
  // a + b carries the extended quotient's 64 bits; the split point varies.
  const int split = Below(3);
  a = static_cast<double>(sum * Ext(split == 0 ? 1.0 : split == 1 ? 0.75 : 1.5));
  // With the 1.5 split, b is about minus half the sum, so the addition cancels.
  b = static_cast<double>(sum - static_cast<Ext>(a));
}

void KernelInputs::LeanNearMidpoint(double& own, double& neighbour) {
  std::uniform_real_distribution<double> value(-300.0, 300.0);
  own = value(rng_);
  const double d = value(rng_);
  const Ext mid = static_cast<Ext>(d) + static_cast<Ext>(std::nextafter(d, 2 * d) - d) / Ext(2);
  // Solves the weighted sum for neighbour once own is fixed.
  const Ext rest = mid / static_cast<Ext>(numeric::kHaarK) - static_cast<Ext>(own) * numeric::kWeight08;
  neighbour = static_cast<double>(rest / numeric::kWeight02);
  // Step through neighbouring doubles: some land much closer.
  for (int steps = Below(64); steps > 0; --steps) neighbour = std::nextafter(neighbour, 1e300);
}

std::vector<double> KernelInputs::Line(std::size_t length, int kind) {
  std::vector<double> line(length);
  for (double& v : line) {
    switch (kind) {
      case 0: v = Typical(); break;
      case 1: v = Mixed(); break;
      default: v = Below(3) == 0 ? AnyDouble() : Repeating(); break;
    }
  }
  return line;
}

}  // namespace wave::testing

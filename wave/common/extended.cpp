// The rare paths of Extended: infinities, NaN, zeros met by division, the
// ends of the range, and stores outside the normal doubles.
#include "common/extended.hpp"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace wave::numeric {

namespace {

// Raises an exception flag by a real floating-point operation, so that it
// traps exactly where the programs enabled that trap.
volatile double gZero = 0.0;
volatile double gOne = 1.0;
volatile double gHuge = DBL_MAX;

void RaiseInvalid() {
  const double z = gZero;
  gZero = z / z;
  gZero = 0.0;
}

void RaiseDivisionByZero() {
  const double one = gOne, zero = gZero;
  gOne = one / zero;
  gOne = 1.0;
}

// A NaN operand passes through (quiet); between two, the larger significand.
Extended PropagateNaN(Extended a, Extended b) {
  auto quiet = [](Extended v) {
    return Extended::Make(v.Negative(), Extended::kSpecialExp, v.Significand() | Extended::kQuiet);
  };
  if (a.IsNaN() && b.IsNaN()) {
    const std::uint64_t sa = a.Significand() | Extended::kQuiet;
    const std::uint64_t sb = b.Significand() | Extended::kQuiet;
    if (sa != sb) return quiet(sa > sb ? a : b);
    return quiet(a.Negative() ? b : a);
  }
  return quiet(a.IsNaN() ? a : b);
}

Extended Invalid() {
  RaiseInvalid();
  return Extended::Indefinite();
}

}  // namespace

Extended Extended::SumOfSpecials(Extended a, Extended b, std::uint32_t flip) noexcept {
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
  b.neg_ ^= flip;
  if (a.IsInfinity() && b.IsInfinity()) return a.neg_ == b.neg_ ? a : Invalid();
  if (a.IsInfinity()) return a;
  if (b.IsInfinity()) return b;
  // Only the ends of the range are left (finite operands beyond them do not
  // exist): the ordinary path handles the rest.
  return a.IsZero() ? b : a;
}

Extended Extended::ProductOfSpecials(Extended a, Extended b) noexcept {
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
  if (a.IsZero() || b.IsZero()) return Invalid();  // 0 * inf
  return Infinity(a.neg_ ^ b.neg_);
}

Extended Extended::QuotientOfSpecials(Extended a, Extended b) noexcept {
  if (a.IsNaN() || b.IsNaN()) return PropagateNaN(a, b);
  const std::uint32_t neg = a.neg_ ^ b.neg_;
  if (a.IsZero() && b.IsZero()) return Invalid();
  if (a.IsInfinity() && b.IsInfinity()) return Invalid();
  if (a.IsInfinity()) return Infinity(neg);  // inf / finite, inf / 0
  if (b.IsInfinity()) return Zero(neg);      // finite / inf
  if (b.IsZero()) {                          // non-zero / 0
    RaiseDivisionByZero();
    return Infinity(neg);
  }
  return Zero(neg);  // 0 / non-zero
}

Extended Extended::OutOfRange(std::uint32_t neg, std::int32_t exp) noexcept {
  if (exp > kMaxExp) {
    (void)Overflowed(0);
    return Infinity(neg);
  }
  return Zero(neg);
}

double Extended::Overflowed(std::uint32_t neg) noexcept {
  const double huge = gHuge;
  const double inf = huge * 2.0;  // raises overflow (and traps where enabled)
  return neg ? -inf : inf;
}

double Extended::StoreOutsideNormal(Extended v) noexcept {
  const std::uint64_t sign = static_cast<std::uint64_t>(v.neg_) << 63;
  if (v.IsSpecial()) {
    // Infinity, or a NaN with the top 52 bits of its fraction.
    const std::uint64_t fraction = (v.sig_ >> 11) & ((std::uint64_t{1} << 52) - 1);
    return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52) | fraction);
  }
  if (v.exp_ > 1023) return Overflowed(v.neg_);
  // Below 2^-1022: rounds once, from 64 bits, to the subnormal spacing
  // 2^-1074. A carry into bit 52 gives the smallest normal double.
  const std::int64_t shift = -1011 - static_cast<std::int64_t>(v.exp_);  // >= 12
  std::uint64_t bits = 0;
  if (shift <= 64) {
    const std::uint64_t whole = shift == 64 ? 0 : v.sig_ >> shift;
    const std::uint64_t rest = v.sig_ << (64 - shift);  // shift >= 12: defined
    const bool up = rest > kTop || (rest == kTop && (whole & 1) != 0);
    bits = whole + up;
  }
  return std::bit_cast<double>(sign | bits);
}

Extended ScaleByPowerOfTwo(Extended v, int n) noexcept {
  if (!v.IsFiniteNonZero()) return v;
  const std::int64_t exp = static_cast<std::int64_t>(v.Exponent()) + n;
  if (exp > Extended::kMaxExp) return Extended::Infinity(v.Negative());
  if (exp < Extended::kMinExp) return Extended::Zero(v.Negative());
  return Extended::Make(v.Negative(), static_cast<std::int32_t>(exp), v.Significand());
}

#if defined(__x86_64__) || defined(__i386__)
#if LDBL_MANT_DIG == 64
Extended FromX87(long double v) noexcept {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  std::uint64_t sig;
  std::uint16_t top;
  std::memcpy(&sig, bytes, 8);
  std::memcpy(&top, bytes + 8, 2);
  const std::uint32_t neg = top >> 15;
  const int field = top & 0x7FFF;
  if (field == 0x7FFF) return Extended::Make(neg, Extended::kSpecialExp, sig);
  if (sig == 0) return Extended::Zero(neg);
  if (field == 0) {  // x87 denormal
    const int lz = std::countl_zero(sig);
    return Extended::Make(neg, -16382 - lz, sig << lz);
  }
  return Extended::Make(neg, field - 16383, sig);
}

long double ToX87(Extended v) noexcept {
  if (v.IsZero()) return v.Negative() ? -0.0L : 0.0L;
  long double r;
  if (v.IsSpecial()) {
    unsigned char bytes[sizeof(long double)] = {};
    const std::uint64_t sig = v.Significand();
    const auto top = static_cast<std::uint16_t>((v.Negative() ? 0x8000 : 0) | 0x7FFF);
    std::memcpy(bytes, &sig, 8);
    std::memcpy(bytes + 8, &top, 2);
    std::memcpy(&r, bytes, sizeof r);
    return r;
  }
  r = std::ldexp(static_cast<long double>(v.Significand()), v.Exponent() - 63);
  return v.Negative() ? -r : r;
}
#endif
#endif

}  // namespace wave::numeric

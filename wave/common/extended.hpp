// Extended: the codec's extended-precision numbers in integer arithmetic,
// for targets whose `long double` is not the x87's 64-bit-significand format
// (aarch64 has 113 bits, MSVC 53).
//
// A value is (-1)^neg * sig * 2^(exp - 63) with a 64-bit significand whose
// top bit is set. Every operation rounds its exact result once to 64 bits,
// to nearest with ties to even, as the x87 unit does under 64-bit precision
// control. The exponent range (about +-2^29) is far wider than the x87's
// (+-16383), so nothing overflows or goes subnormal where the x87 would not;
// there are no subnormal Extended values at all.
//
// Zeros are signed; x - x is +0. Infinities and NaN follow the x87: an
// invalid operation (inf - inf, 0 * inf, 0 / 0, inf / inf) gives the x87's
// "indefinite" NaN (negative, quiet, the double 0xFFF8000000000000 when
// stored) and raises the invalid-operation exception; a non-zero divided by
// zero gives an infinity and raises division-by-zero; a quiet NaN operand
// passes through, the larger significand winning between two.
//
// Store() is the one rounding to a double: the 64-bit value rounds to 53
// bits (the double rounding of an x87 store), to the double's subnormal
// precision below 2^-1022, and to an infinity (raising overflow) at and
// beyond 2^1024 - 2^970.
//
// The common case (finite, non-zero operands whose result stays in range)
// is inline and branch-light; everything else goes to extended.cpp.
#pragma once

#include <bit>
#include <cfloat>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace wave::numeric {

class Extended {
 public:
  using u128 = unsigned __int128;

  // Exponents of the special values; finite non-zero values lie within
  // [kMinExp, kMaxExp].
  static constexpr std::int32_t kZeroExp = INT32_MIN;
  static constexpr std::int32_t kSpecialExp = INT32_MAX;  // infinity, NaN
  static constexpr std::int32_t kMinExp = -(1 << 29);
  static constexpr std::int32_t kMaxExp = 1 << 29;
  static constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kQuiet = std::uint64_t{1} << 62;
  // The x87's default NaN ("indefinite"): negative, quiet, no payload.
  static constexpr std::uint64_t kIndefinite = kTop | kQuiet;

  constexpr Extended() noexcept = default;  // +0

  // Exact from a double (a signalling NaN turns quiet, as the x87 loads it).
  constexpr Extended(double d) noexcept {  // NOLINT: implicit, as long double's is
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    neg_ = static_cast<std::uint32_t>(bits >> 63);
    const auto field = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (field != 0 && field != 0x7FF) [[likely]] {
      sig_ = (fraction << 11) | kTop;
      exp_ = field - 1023;
    } else if (field == 0) {
      if (fraction != 0) {
        const int lz = std::countl_zero(fraction);
        sig_ = fraction << lz;
        exp_ = -1011 - lz;
      }
    } else {
      exp_ = kSpecialExp;
      sig_ = fraction == 0 ? kTop : kTop | kQuiet | (fraction << 11);
    }
  }

  // Not from a long double: that would pass through a double unseen.
  Extended(long double) = delete;

  // Exact from any integer of up to 64 bits.
  template <std::integral I>
  constexpr Extended(I i) noexcept {  // NOLINT: implicit, as long double's is
    std::uint64_t magnitude = static_cast<std::uint64_t>(i);
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        neg_ = 1;
        magnitude = std::uint64_t{0} - magnitude;
      }
    }
    if (magnitude != 0) {
      const int lz = std::countl_zero(magnitude);
      sig_ = magnitude << lz;
      exp_ = 63 - lz;
    }
  }

  // The value nearest to num / den (ties to even); num > 0, den > 0, both
  // below 2^63. For the codec's decimal constants.
  static constexpr Extended Ratio(std::uint64_t num, std::uint64_t den) noexcept {
    u128 n = num;
    int shift = 0;
    while (n < (u128{den} << 63)) {
      n <<= 1;
      ++shift;
    }
    std::uint64_t q = static_cast<std::uint64_t>(n / den);
    const u128 twice = (n % den) * 2;
    std::int32_t exp = 63 - shift;
    if (twice > den || (twice == den && (q & 1) != 0)) {
      if (++q == 0) {
        q = kTop;
        ++exp;
      }
    }
    return Make(0, exp, q);
  }

  static constexpr Extended Make(std::uint32_t neg, std::int32_t exp, std::uint64_t sig) noexcept {
    Extended e;
    e.neg_ = neg;
    e.exp_ = exp;
    e.sig_ = sig;
    return e;
  }
  static constexpr Extended Infinity(std::uint32_t neg) noexcept { return Make(neg, kSpecialExp, kTop); }
  static constexpr Extended Zero(std::uint32_t neg) noexcept { return Make(neg, kZeroExp, 0); }
  static constexpr Extended Indefinite() noexcept { return Make(1, kSpecialExp, kIndefinite); }

  constexpr std::uint64_t Significand() const noexcept { return sig_; }
  constexpr std::int32_t Exponent() const noexcept { return exp_; }
  constexpr bool Negative() const noexcept { return neg_ != 0; }

  constexpr bool IsFiniteNonZero() const noexcept {
    return static_cast<std::uint32_t>(exp_) - static_cast<std::uint32_t>(kMinExp) <=
           static_cast<std::uint32_t>(kMaxExp - kMinExp);
  }
  constexpr bool IsZero() const noexcept { return exp_ == kZeroExp; }
  constexpr bool IsSpecial() const noexcept { return exp_ == kSpecialExp; }
  constexpr bool IsNaN() const noexcept { return exp_ == kSpecialExp && sig_ != kTop; }
  constexpr bool IsInfinity() const noexcept { return exp_ == kSpecialExp && sig_ == kTop; }

  friend Extended operator-(Extended a) noexcept {
    a.neg_ ^= 1;
    return a;
  }

  friend Extended operator+(Extended a, Extended b) noexcept { return Sum(a, b, 0); }
  friend Extended operator-(Extended a, Extended b) noexcept { return Sum(a, b, 1); }

  friend Extended operator*(Extended a, Extended b) noexcept {
    const std::uint32_t neg = a.neg_ ^ b.neg_;
    if (!(a.IsFiniteNonZero() && b.IsFiniteNonZero())) [[unlikely]] {
      if ((a.IsZero() && !b.IsSpecial()) || (b.IsZero() && !a.IsSpecial())) return Zero(neg);
      return ProductOfSpecials(a, b);
    }
    u128 p = static_cast<u128>(a.sig_) * b.sig_;  // in [2^126, 2^128)
    std::int32_t exp = a.exp_ + b.exp_ + 1;
    if ((p >> 127) == 0) {
      p <<= 1;
      --exp;
    }
    return Round(neg, exp, static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p));
  }

  friend Extended operator/(Extended a, Extended b) noexcept {
    const std::uint32_t neg = a.neg_ ^ b.neg_;
    if (!(a.IsFiniteNonZero() && b.IsFiniteNonZero())) [[unlikely]] {
      if (a.IsZero() && b.IsFiniteNonZero()) return Zero(neg);
      return QuotientOfSpecials(a, b);
    }
    // A quotient of exactly 64 bits and its remainder: the remainder
    // against half the divisor decides the rounding, with nothing lost.
    std::int32_t exp = a.exp_ - b.exp_;
    u128 n = static_cast<u128>(a.sig_) << 63;
    if (a.sig_ < b.sig_) {
      n <<= 1;
      --exp;
    }
    std::uint64_t q = static_cast<std::uint64_t>(n / b.sig_);
    const std::uint64_t r = static_cast<std::uint64_t>(n % b.sig_);
    // 2r against b without overflow: r > b - r, r == b - r.
    const std::uint64_t other = b.sig_ - r;
    const bool up = r > other || (r == other && (q & 1) != 0);
    q += up;
    if (q == 0) [[unlikely]] {
      q = kTop;
      ++exp;
    }
    return Checked(neg, exp, q);
  }

  // Comparisons: NaN is unordered, -0 equals +0.
  friend bool operator==(Extended a, Extended b) noexcept {
    return !a.IsNaN() && !b.IsNaN() && a.Key() == b.Key();
  }
  friend bool operator!=(Extended a, Extended b) noexcept { return !(a == b); }
  friend bool operator<(Extended a, Extended b) noexcept {
    return !a.IsNaN() && !b.IsNaN() && a.Key() < b.Key();
  }
  friend bool operator>(Extended a, Extended b) noexcept { return b < a; }
  friend bool operator<=(Extended a, Extended b) noexcept {
    return !a.IsNaN() && !b.IsNaN() && a.Key() <= b.Key();
  }
  friend bool operator>=(Extended a, Extended b) noexcept { return b <= a; }

  // The one rounding to a double (see above).
  double Store() const noexcept {
    // Normal doubles: biased exponent 1..2046. The significand's top bit
    // adds the last 1 to the exponent field; a carry out of the rounding
    // moves into the exponent (to infinity from the largest binade).
    if (static_cast<std::uint32_t>(exp_) + 1022u <= 2045u) [[likely]] {
      const std::uint64_t rest = sig_ & 0x7FF;
      const std::uint64_t kept = sig_ >> 11;
      const std::uint64_t up = (rest > 0x400) | ((rest == 0x400) & kept);
      const std::uint64_t bits =
          (static_cast<std::uint64_t>(exp_ + 1022) << 52) + kept + up;
      if ((bits >> 52) == 0x7FF) [[unlikely]] return Overflowed(neg_);
      return std::bit_cast<double>(bits | (static_cast<std::uint64_t>(neg_) << 63));
    }
    if (exp_ == kZeroExp) return neg_ ? -0.0 : 0.0;
    return StoreOutsideNormal(*this);
  }
  explicit operator double() const noexcept { return Store(); }

  // Round to the nearest integer, an exact half to the even one, clamped to
  // [lo, hi]; NaN gives 0.
  std::int64_t RoundHalfEvenClamped(std::int64_t lo, std::int64_t hi) const noexcept {
    __int128 r;
    if (exp_ < -1) {
      r = 0;  // zero, or below one half in magnitude
    } else if (exp_ >= 64) {
      if (IsNaN()) return 0;
      return neg_ ? lo : hi;  // beyond every 64-bit integer, or infinite
    } else {
      const u128 shifted = (static_cast<u128>(sig_) << 64) >> (63 - exp_);
      const auto whole = static_cast<std::uint64_t>(shifted >> 64);
      const auto fraction = static_cast<std::uint64_t>(shifted);
      const bool up = fraction > kTop || (fraction == kTop && (whole & 1) != 0);
      const u128 magnitude = static_cast<u128>(whole) + up;
      r = neg_ ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    }
    return r < lo ? lo : r > hi ? hi : static_cast<std::int64_t>(r);
  }

 private:
  // Orders every value but NaN: the biased exponent above the significand,
  // negated for negative values; both zeros are 0.
  constexpr __int128 Key() const noexcept {
    const u128 magnitude =
        (static_cast<u128>(static_cast<std::uint32_t>(exp_) ^ 0x80000000u) << 64) | sig_;
    const auto key = static_cast<__int128>(magnitude);
    return neg_ ? -key : key;
  }

  // Rounds hi:rest (hi's top bit set; rest the bits below it) to 64 bits.
  static Extended Round(std::uint32_t neg, std::int32_t exp, std::uint64_t hi,
                        std::uint64_t rest) noexcept {
    const bool up = rest > kTop || (rest == kTop && (hi & 1) != 0);
    hi += up;
    if (hi == 0) [[unlikely]] {
      hi = kTop;
      ++exp;
    }
    return Checked(neg, exp, hi);
  }

  static Extended Checked(std::uint32_t neg, std::int32_t exp, std::uint64_t sig) noexcept {
    if (exp > kMaxExp || exp < kMinExp) [[unlikely]] return OutOfRange(neg, exp);
    return Make(neg, exp, sig);
  }

  // a + b, or a - b when flip is 1 (a NaN b keeps its sign then, as the
  // x87 passes a NaN operand through unchanged).
  static Extended Sum(Extended a, Extended b, std::uint32_t flip) noexcept {
    if (!(a.IsFiniteNonZero() && b.IsFiniteNonZero())) [[unlikely]] {
      if (b.IsZero() && !a.IsSpecial()) return a.IsZero() ? Zero(a.neg_ & (b.neg_ ^ flip)) : a;
      if (a.IsZero() && !b.IsSpecial()) return Make(b.neg_ ^ flip, b.exp_, b.sig_);
      return SumOfSpecials(a, b, flip);
    }
    b.neg_ ^= flip;
    // a takes the larger magnitude.
    if (a.exp_ < b.exp_ || (a.exp_ == b.exp_ && a.sig_ < b.sig_)) {
      const Extended t = a;
      a = b;
      b = t;
    }
    const std::uint32_t d = static_cast<std::uint32_t>(a.exp_) - static_cast<std::uint32_t>(b.exp_);
    // Both significands in a 128-bit frame, a's top bit at bit 126; bits of
    // b shifted out below bit 0 leave a sticky 1 there.
    const u128 wide = static_cast<u128>(a.sig_) << 63;
    u128 small;
    if (d <= 63) {
      small = (static_cast<u128>(b.sig_) << 63) >> d;
    } else if (d <= 126) {
      small = (static_cast<u128>(b.sig_) << 63) >> d;
      small |= (b.sig_ << (127 - d)) != 0;
    } else {
      small = 1;
    }
    u128 s;
    if (a.neg_ == b.neg_) {
      s = wide + small;
    } else {
      s = wide - small;
      if (s == 0) return Zero(0);  // x - x is +0 when rounding to nearest
    }
    const auto high = static_cast<std::uint64_t>(s >> 64);
    const int lz = high != 0 ? std::countl_zero(high)
                             : 64 + std::countl_zero(static_cast<std::uint64_t>(s));
    s <<= lz;
    return Round(a.neg_, a.exp_ + 1 - lz, static_cast<std::uint64_t>(s >> 64),
                 static_cast<std::uint64_t>(s));
  }

  static Extended SumOfSpecials(Extended a, Extended b, std::uint32_t flip) noexcept;
  static Extended ProductOfSpecials(Extended a, Extended b) noexcept;
  static Extended QuotientOfSpecials(Extended a, Extended b) noexcept;
  static Extended OutOfRange(std::uint32_t neg, std::int32_t exp) noexcept;
  static double Overflowed(std::uint32_t neg) noexcept;
  static double StoreOutsideNormal(Extended v) noexcept;

  std::uint64_t sig_ = 0;
  std::int32_t exp_ = kZeroExp;
  std::uint32_t neg_ = 0;
};

inline Extended Abs(Extended v) noexcept {
  return Extended::Make(0, v.Exponent(), v.Significand());
}
inline bool IsNaN(Extended v) noexcept { return v.IsNaN(); }
// v * 2^n, exactly while the result stays in range.
Extended ScaleByPowerOfTwo(Extended v, int n) noexcept;

#if defined(__x86_64__) || defined(__i386__)
#if LDBL_MANT_DIG == 64
// The x87 format's bits, for the tests that prove Extended against it.
Extended FromX87(long double v) noexcept;
long double ToX87(Extended v) noexcept;
#endif
#endif

}  // namespace wave::numeric

#include "common/extended_proof.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "common/extended.hpp"

namespace wave::testing {

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64

bool CanProveExtended() { return true; }

namespace {

using numeric::Extended;
using X87 = long double;

// splitmix64: fast, and every 64-bit pattern is reachable.
struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<std::uint64_t>(hi - lo + 1))); }
  bool Coin() { return (Next() & 1) != 0; }
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1p-53;
  }
};

constexpr double kK = 0.70710678118654757;

// --- operands ---------------------------------------------------------------

const double kSpecialDoubles[] = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  -DBL_MIN,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(),
                                  0.5,
                                  255.0};

double SpecialDouble(Rng& r) { return kSpecialDoubles[r.Below(std::size(kSpecialDoubles))]; }

// Any bit pattern: every exponent, subnormals, infinities, NaN.
double AnyDouble(Rng& r) {
  if (r.Below(16) == 0) return SpecialDouble(r);
  return std::bit_cast<double>(r.Next());
}

// The double range's ends: subnormals, the smallest and largest binades.
double EdgeDouble(Rng& r) {
  static const int kFields[] = {0, 0, 1, 2, 3, 2044, 2045, 2046};
  const std::uint64_t field = static_cast<std::uint64_t>(kFields[r.Below(std::size(kFields))]);
  std::uint64_t fraction = r.Next() & ((std::uint64_t{1} << 52) - 1);
  if (r.Below(4) == 0) fraction >>= r.Below(52);  // deep subnormals
  const double d = std::bit_cast<double>((field << 52) | fraction);
  return r.Coin() ? -d : d;
}

// Samples and coefficients as the codec meets them.
double SampleDouble(Rng& r) {
  switch (r.Below(6)) {
    case 0: return static_cast<double>(r.Below(256));
    case 1: return r.Uniform(0, 255);
    case 2: return r.Uniform(-300, 300);
    case 3: return r.Uniform(-1, 1) * std::ldexp(1.0, r.Between(-30, 20));
    case 4: return static_cast<double>(r.Between(-255, 255)) / 7.0;
    default: return 0.0;
  }
}

// A formula's operand as a stored double: any double but a signalling NaN.
// (The x87 quiets a signalling NaN as it loads it, or, when the compiler
// picks the form of an instruction that reads the double from memory,
// takes the other operand's payload: which one is the compiler's choice.
// The codec never meets one; Extended follows the load.)
double Quieted(double d) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits << 12) != 0)
    return std::bit_cast<double>(bits | 0x0008000000000000ull);
  return d;
}

double MixedDouble(Rng& r) {
  switch (r.Below(4)) {
    case 0: return AnyDouble(r);
    case 1: return EdgeDouble(r);
    default: return SampleDouble(r);
  }
}

// Extended values beyond doubles: 64 random significand bits.
Extended AnyExtended(Rng& r, int expLo = -1100, int expHi = 1100) {
  if (r.Below(16) == 0) return Extended(MixedDouble(r));
  return Extended::Make(r.Coin(), r.Between(expLo, expHi), r.Next() | Extended::kTop);
}

// A finite, non-zero value with 64 random significand bits.
Extended FiniteExtended(Rng& r, int expLo, int expHi) {
  return Extended::Make(r.Coin(), r.Between(expLo, expHi), r.Next() | Extended::kTop);
}

// Significands of a few bits: products and sums with them tie often.
Extended ShortExtended(Rng& r, int expLo, int expHi) {
  std::uint64_t sig = Extended::kTop;
  for (int i = r.Between(0, 3); i > 0; --i) sig |= std::uint64_t{1} << r.Below(63);
  return Extended::Make(r.Coin(), r.Between(expLo, expHi), sig);
}

// An extended value whose 11 bits below a double's 53 lie at or next to a
// half: the double rounding of a store decides there.
Extended StoreEdgeExtended(Rng& r) {
  static const std::uint64_t kLow[] = {0x400, 0x400, 0x3FF, 0x401, 0x000, 0x7FF, 0x001};
  std::uint64_t sig = (r.Next() | Extended::kTop) & ~std::uint64_t{0x7FF};
  sig |= r.Below(4) == 0 ? (r.Next() & 0x7FF) : kLow[r.Below(std::size(kLow))];
  int exp;
  switch (r.Below(5)) {
    case 0: exp = r.Between(-1090, -1020); break;  // subnormal stores
    case 1: exp = r.Between(1020, 1026); break;    // overflow at the top
    case 2: sig |= 0xFFFFFFFFFFFFF800ull; exp = r.Between(1022, 1024); break;
    default: exp = r.Between(-60, 60); break;
  }
  return Extended::Make(r.Coin(), exp, sig);
}

// --- the two sides -----------------------------------------------------------

X87 ToX(Extended v) { return numeric::ToX87(v); }

bool SameExtended(Extended e, X87 x) {
  const Extended f = numeric::FromX87(x);
  if (e.IsNaN() || f.IsNaN())
    return e.IsNaN() && f.IsNaN() && e.Significand() == f.Significand() &&
           e.Negative() == f.Negative();
  return e.Significand() == f.Significand() && e.Exponent() == f.Exponent() &&
         e.Negative() == f.Negative();
}

bool SameDouble(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string Show(Extended v) {
  char text[96];
  std::snprintf(text, sizeof text, "%s0x%016llx*2^%d", v.Negative() ? "-" : "+",
                static_cast<unsigned long long>(v.Significand()), v.Exponent() - 63);
  return text;
}
std::string Show(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", d);
  return text;
}

// The x87 side of the rounding to an integer, as the x87 build spells it.
std::int64_t RoundX87(X87 v, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<X87>(lo)) return lo;
  if (v >= static_cast<X87>(hi)) return hi;
  return static_cast<std::int64_t>(std::rintl(v));
}

// The formulas, as the kernels write them, for either type.
struct Portable {
  using T = Extended;
  static double Store(T v) { return v.Store(); }
  static std::int32_t Code(T v) {
    return static_cast<std::int32_t>(v.RoundHalfEvenClamped(INT32_MIN, INT32_MAX));
  }
  static constexpr Extended w08 = Extended::Ratio(8, 10), w02 = Extended::Ratio(2, 10);
  static constexpr Extended cR = Extended::Ratio(3, 10), cG = Extended::Ratio(59, 100),
                            cB = Extended::Ratio(11, 100), cU = Extended::Ratio(493, 1000),
                            cV = Extended::Ratio(877, 1000),
                            rFromV = Extended::Ratio(1140251, 1000000),
                            bFromU = Extended::Ratio(2028398, 1000000),
                            gFromRest = Extended::Ratio(1694915, 1000000);
};
struct Reference {
  using T = X87;
  static double Store(T v) { return static_cast<double>(v); }
  static std::int32_t Code(T v) { return static_cast<std::int32_t>(RoundX87(v, INT32_MIN, INT32_MAX)); }
  static constexpr X87 w08 = 0.8L, w02 = 0.2L;
  static constexpr X87 cR = 0.3L, cG = 0.59L, cB = 0.11L, cU = 0.493L, cV = 0.877L,
                       rFromV = 1.140251L, bFromU = 2.028398L, gFromRest = 1.694915L;
};

template <typename M>
void Analysis(double a, double b, double out[2]) {
  using T = typename M::T;
  const T k = kK, x = a, y = b;
  out[0] = M::Store((x + y) * k);
  out[1] = M::Store((x - y) * k);
}
template <typename M>
void Synthesis(double l, double d, double own, double neighbour, double out[4]) {
  using T = typename M::T;
  const T k = kK;
  out[0] = M::Store((T(l) + T(d)) * k);
  out[1] = M::Store((T(l) - T(d)) * k);
  out[2] = M::Store(T(l) * k);
  out[3] = M::Store((T(own) * M::w08 + T(neighbour) * M::w02) * k);
}
template <typename M>
void ColourForward(double r, double g, double b, double out[3]) {
  using T = typename M::T;
  const double y = M::Store((T(r) * M::cR + T(g) * M::cG) + T(b) * M::cB);
  out[0] = y;
  out[1] = M::Store((T(b) - T(y)) * M::cU);
  out[2] = M::Store((T(r) - T(y)) * M::cV);
}
template <typename M>
void ColourInverse(double y, double u, double v, double out[3]) {
  using T = typename M::T;
  const double r = M::Store(T(y) + T(v) * M::rFromV);
  const double b = M::Store(T(y) + T(u) * M::bFromU);
  out[0] = r;
  out[1] = b;
  out[2] = M::Store(((T(y) - T(r) * M::cR) - T(b) * M::cB) * M::gFromRest);
}
template <typename M>
void Quantiser(std::int32_t m, double a, double s, double c, double out[2]) {
  using T = typename M::T;
  out[0] = M::Store(T(m) / T(a));
  out[1] = static_cast<double>(M::Code(T(s) * T(c)));
}
template <typename M>
void Dequantiser(double s, std::int32_t code, double f, double out[2]) {
  using T = typename M::T;
  out[0] = M::Store(T(1) / T(s));
  out[1] = M::Store(T(code) * T(f));
}

// --- cases ---------------------------------------------------------------------

struct Runner {
  Rng rng;
  std::uint64_t perCase;
  std::vector<ProofCase> results;
  void (*progress)(const ProofCase&);
  std::string only;  // run only the cases whose names start with it

  // One case: `one` evaluates both sides once and returns the operands and
  // results as text when they differ (empty when they agree).
  void Run(const std::string& name, const std::function<std::string(Rng&)>& one) {
    if (name.compare(0, only.size(), only) != 0) return;
    ProofCase c;
    c.name = name;
    for (std::uint64_t i = 0; i < perCase; ++i) {
      std::string difference = one(rng);
      ++c.count;
      if (!difference.empty()) {
        if (c.differences++ == 0) c.firstDifference = difference;
      }
    }
    results.push_back(c);
    if (progress) progress(results.back());
  }
};

using Operands = std::function<void(Rng&, Extended&, Extended&)>;

std::string CheckBinary(char op, Extended a, Extended b) {
  const X87 xa = ToX(a), xb = ToX(b);
  Extended e;
  X87 x;
  switch (op) {
    case '+': e = a + b; x = xa + xb; break;
    case '-': e = a - b; x = xa - xb; break;
    case '*': e = a * b; x = xa * xb; break;
    default: e = a / b; x = xa / xb; break;
  }
  if (SameExtended(e, x)) return {};
  return Show(a) + " " + op + " " + Show(b) + ": " + Show(e) + " against " +
         Show(numeric::FromX87(x));
}

// The x87 side of each comparison in a function of its own: combined into
// one expression, the code gcc 12 makes at -O2 answered "a > b" true for a
// NaN operand (never met by the codec, which compares no NaN in extended
// precision).
__attribute__((noinline)) bool X87Equal(X87 a, X87 b) { return a == b; }
__attribute__((noinline)) bool X87Unequal(X87 a, X87 b) { return a != b; }
__attribute__((noinline)) bool X87Less(X87 a, X87 b) { return a < b; }
__attribute__((noinline)) bool X87LessEqual(X87 a, X87 b) { return a <= b; }
__attribute__((noinline)) bool X87Greater(X87 a, X87 b) { return a > b; }
__attribute__((noinline)) bool X87GreaterEqual(X87 a, X87 b) { return a >= b; }

std::string CheckCompare(Extended a, Extended b) {
  const X87 xa = ToX(a), xb = ToX(b);
  const bool same = (a == b) == X87Equal(xa, xb) && (a != b) == X87Unequal(xa, xb) &&
                    (a < b) == X87Less(xa, xb) && (a <= b) == X87LessEqual(xa, xb) &&
                    (a > b) == X87Greater(xa, xb) && (a >= b) == X87GreaterEqual(xa, xb);
  if (same) return {};
  return Show(a) + " against " + Show(b);
}

}  // namespace

std::vector<ProofCase> ProveExtended(std::uint64_t perCase, std::uint64_t seed,
                                     void (*progress)(const ProofCase&), const std::string& only) {
  Runner run{Rng{seed}, perCase, {}, progress, only};

  // Operand sets of the four operations.
  const std::pair<const char*, Operands> sets[] = {
      {"doubles", [](Rng& r, Extended& a, Extended& b) {
         a = Extended(MixedDouble(r));
         b = Extended(MixedDouble(r));
       }},
      {"extended", [](Rng& r, Extended& a, Extended& b) {
         a = AnyExtended(r);
         b = AnyExtended(r);
       }},
      // Halves and near-halves at the 64th bit: b lies at or just below the
      // last place of a, or has few bits.
      {"halves", [](Rng& r, Extended& a, Extended& b) {
         a = FiniteExtended(r, -200, 200);
         if (r.Coin()) {
           const std::uint64_t odd = (r.Below(8) << 1) | 1;
           const int lz = std::countl_zero(odd);
           b = Extended::Make(r.Coin(), a.Exponent() - 64 - r.Between(0, 3) + (63 - lz),
                              odd << lz);
         } else {
           b = ShortExtended(r, a.Exponent() - 70, a.Exponent() + 2);
         }
         if (r.Coin()) std::swap(a, b);
       }},
      // Sums that cancel: b is -a give or take a few units of a's last place.
      {"cancel", [](Rng& r, Extended& a, Extended& b) {
         a = FiniteExtended(r, -300, 300);
         std::uint64_t sig = a.Significand();
         const std::uint64_t delta = r.Below(4096);
         sig = r.Coin() ? sig + delta : sig - delta;
         if ((sig & Extended::kTop) == 0) sig = a.Significand();
         b = Extended::Make(!a.Negative(), a.Exponent(), sig);
       }},
      // The double range's ends and signed zeros.
      {"edges", [](Rng& r, Extended& a, Extended& b) {
         a = Extended(r.Below(3) == 0 ? SpecialDouble(r) : EdgeDouble(r));
         b = Extended(r.Below(3) == 0 ? SpecialDouble(r) : EdgeDouble(r));
       }},
  };
  const std::pair<const char*, char> ops[] = {{"add", '+'}, {"sub", '-'}, {"mul", '*'}, {"div", '/'}};
  for (const auto& [opName, op] : ops)
    for (const auto& [setName, operands] : sets)
      run.Run(std::string(opName) + "/" + setName, [&, op = op, operands = operands](Rng& r) {
        Extended a, b;
        operands(r, a, b);
        return CheckBinary(op, a, b);
      });

  // Division near ties: a = q * b rounded, so a / b lies next to q.
  run.Run("div/near-ties", [](Rng& r) {
    const Extended b = Extended(MixedDouble(r));
    const Extended q = FiniteExtended(r, -100, 100);
    return CheckBinary('/', q * b, b);
  });

  // Store: the one rounding to a double.
  const std::pair<const char*, std::function<Extended(Rng&)>> stores[] = {
      {"store/extended", [](Rng& r) { return AnyExtended(r); }},
      {"store/double-rounding", [](Rng& r) { return StoreEdgeExtended(r); }},
      {"store/specials", [](Rng& r) {
         const Extended a = Extended(r.Coin() ? SpecialDouble(r) : EdgeDouble(r));
         const Extended b = Extended(r.Coin() ? SpecialDouble(r) : EdgeDouble(r));
         return r.Coin() ? a * b : a / b;
       }},
  };
  for (const auto& [name, value] : stores)
    run.Run(name, [&, value = value](Rng& r) -> std::string {
      const Extended v = value(r);
      const double e = v.Store(), x = static_cast<double>(ToX(v));
      if (SameDouble(e, x)) return {};
      return Show(v) + ": " + Show(e) + " against " + Show(x);
    });

  // Rounding to an integer, clamped.
  run.Run("round/halves", [](Rng& r) -> std::string {
    static const std::int64_t kBounds[][2] = {{INT32_MIN, INT32_MAX},
                                              {0, 255},
                                              {INT64_MIN, INT64_MAX},
                                              {-5, 5}};
    const auto& bounds = kBounds[r.Below(std::size(kBounds))];
    Extended v;
    switch (r.Below(4)) {
      case 0: v = FiniteExtended(r, -3, 66); break;
      case 1: {  // an exact half (or next to one) at any magnitude
        const int exp = r.Between(-1, 62);
        std::uint64_t sig = (r.Next() | Extended::kTop);
        const int fractionBits = 63 - exp;  // bits below the units
        if (fractionBits >= 1 && fractionBits <= 63) {
          sig &= ~((std::uint64_t{1} << fractionBits) - 1);
          sig |= std::uint64_t{1} << (fractionBits - 1);
          if (r.Coin()) sig += r.Coin() ? 1 : -1;
        }
        v = Extended::Make(r.Coin(), exp, sig | Extended::kTop);
        break;
      }
      case 2: v = Extended(SpecialDouble(r)); break;
      default: v = Extended(MixedDouble(r)); break;
    }
    const std::int64_t e = v.RoundHalfEvenClamped(bounds[0], bounds[1]);
    const std::int64_t x = RoundX87(ToX(v), bounds[0], bounds[1]);
    if (e == x) return {};
    return Show(v) + ": " + std::to_string(e) + " against " + std::to_string(x);
  });

  // Comparisons (with signed zeros, infinities, NaN, neighbours).
  run.Run("compare", [](Rng& r) {
    const Extended a = AnyExtended(r);
    Extended b;
    switch (r.Below(5)) {
      case 0: b = a; break;
      case 1:
        b = a.IsFiniteNonZero()
                ? Extended::Make(a.Negative(), a.Exponent(), a.Significand() + (r.Coin() ? 1 : -1))
                : a;
        break;
      case 2: b = -a; break;
      case 3: b = Extended(SpecialDouble(r)); break;
      default: b = AnyExtended(r); break;
    }
    if (!b.IsSpecial() && !b.IsZero() && (b.Significand() & Extended::kTop) == 0) b = a;
    return r.Coin() ? CheckCompare(a, b) : CheckCompare(b, a);
  });

  // The formulas, as the kernels write them.
  auto formula = [&](const std::string& name, int outputs,
                     const std::function<void(Rng&, double*, double*)>& both) {
    run.Run(name, [&, outputs, both](Rng& r) -> std::string {
      double e[4], x[4];
      both(r, e, x);
      for (int i = 0; i < outputs; ++i)
        if (!SameDouble(e[i], x[i]))
          return "output " + std::to_string(i) + ": " + Show(e[i]) + " against " + Show(x[i]);
      return {};
    });
  };
  // A pair whose analysed (or synthesised) value lies next to a midpoint
  // between doubles: a + b carries 64 bits of target / k.
  auto nearMidpointPair = [](Rng& r, double& a, double& b) {
    double d = r.Uniform(0.5, 400);
    if (r.Below(4) == 0) d = std::ldexp(r.Uniform(1, 2), r.Between(-600, 600));
    if (r.Coin()) d = -d;
    const Extended mid = Extended(d) + Extended(std::nextafter(d, 2 * d) - d) / Extended(2);
    const Extended target =
        mid * (Extended(1) + Extended(static_cast<int>(r.Between(-64, 64))) * Extended(0x1p-64));
    const Extended sum = target / Extended(kK);
    a = sum.Store();
    b = (sum - Extended(a)).Store();
    if (r.Coin()) std::swap(a, b);
  };
  auto pairOf = [&](Rng& r, double& a, double& b) {
    switch (r.Below(3)) {
      case 0: nearMidpointPair(r, a, b); break;
      case 1: a = SampleDouble(r); b = SampleDouble(r); break;
      default: a = Quieted(MixedDouble(r)); b = Quieted(MixedDouble(r)); break;
    }
  };
  formula("analysis", 2, [&](Rng& r, double* e, double* x) {
    double a, b;
    pairOf(r, a, b);
    Analysis<Portable>(a, b, e);
    Analysis<Reference>(a, b, x);
  });
  formula("synthesis", 4, [&](Rng& r, double* e, double* x) {
    double l, d, own, neighbour;
    pairOf(r, l, d);
    if (r.Below(3) == 0) d = r.Coin() ? 0.0 : -0.0;
    if (r.Coin()) {
      // The lean sample next to a midpoint: own * 0.8 + neighbour * 0.2
      // lands on mid / k.
      own = r.Uniform(-300, 300);
      const double m = r.Uniform(-300, 300);
      const Extended mid = Extended(m) + Extended(std::nextafter(m, 2 * m) - m) / Extended(2);
      neighbour = ((mid / Extended(kK) - Extended(own) * Portable::w08) / Portable::w02).Store();
      for (int s = r.Between(-8, 8); s != 0; s += s > 0 ? -1 : 1)
        neighbour = std::nextafter(neighbour, s > 0 ? 1e300 : -1e300);
    } else {
      pairOf(r, own, neighbour);
    }
    Synthesis<Portable>(l, d, own, neighbour, e);
    Synthesis<Reference>(l, d, own, neighbour, x);
  });
  formula("colour-forward", 3, [&](Rng& r, double* e, double* x) {
    double c[3];
    const int kind = static_cast<int>(r.Below(3));
    for (double& v : c)
      v = kind == 0 ? static_cast<double>(r.Below(256)) : kind == 1 ? r.Uniform(-60, 320) : Quieted(MixedDouble(r));
    ColourForward<Portable>(c[0], c[1], c[2], e);
    ColourForward<Reference>(c[0], c[1], c[2], x);
  });
  formula("colour-inverse", 3, [&](Rng& r, double* e, double* x) {
    double y, u, v;
    if (r.Below(3) != 0) {
      y = r.Uniform(-20, 280);
      u = r.Uniform(-130, 130);
      v = r.Uniform(-160, 160);
    } else {
      y = Quieted(MixedDouble(r));
      u = Quieted(MixedDouble(r));
      v = Quieted(MixedDouble(r));
    }
    ColourInverse<Portable>(y, u, v, e);
    ColourInverse<Reference>(y, u, v, x);
  });
  formula("quantiser", 2, [&](Rng& r, double* e, double* x) {
    const std::int32_t m = static_cast<std::int32_t>((std::uint32_t{1} << r.Below(32)) - 1u);
    double a = std::fabs(r.Below(3) == 0 ? Quieted(EdgeDouble(r)) : Quieted(MixedDouble(r)));
    if (a == 0) a = 1;
    double s = r.Below(4) == 0 ? Quieted(MixedDouble(r)) : 255.0 / r.Uniform(0.001, 3000);
    double c;
    if (r.Coin()) {  // products next to a half-integer
      c = ((Extended(static_cast<int>(r.Between(-255, 255))) + Extended(0.5)) / Extended(s)).Store();
      for (int i = r.Between(-3, 3); i != 0; i += i > 0 ? -1 : 1)
        c = std::nextafter(c, i > 0 ? 1e300 : -1e300);
    } else {
      c = Quieted(MixedDouble(r));
    }
    Quantiser<Portable>(m, a, s, c, e);
    Quantiser<Reference>(m, a, s, c, x);
  });
  formula("dequantiser", 2, [&](Rng& r, double* e, double* x) {
    const double s = r.Below(3) == 0 ? Quieted(EdgeDouble(r)) : r.Coin() ? Quieted(MixedDouble(r)) : 255.0 / r.Uniform(0.001, 3000);
    const std::int32_t code = r.Coin() ? static_cast<std::int32_t>(r.Between(-255, 255))
                                       : static_cast<std::int32_t>(r.Next());
    const double f = r.Coin() ? (Extended(1) / Extended(s)).Store() : Quieted(MixedDouble(r));
    Dequantiser<Portable>(s, code, f, e);
    Dequantiser<Reference>(s, code, f, x);
  });
  return run.results;
}

#else

bool CanProveExtended() { return false; }
std::vector<ProofCase> ProveExtended(std::uint64_t, std::uint64_t, void (*)(const ProofCase&),
                                     const std::string&) {
  return {};
}

#endif

}  // namespace wave::testing

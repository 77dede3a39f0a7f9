// The numeric model as the operations see it: constants, the caller's x87
// precision, and floating-point traps on ordinary data.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/numeric.hpp"
#include "common/program_traps.hpp"
#include "transform/colour_rows.hpp"
#include "transform/haar_lines.hpp"
#include "transform/plane_testing.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace wave {
namespace {

using testing::Bits;
using testing::WithProgramTraps;

// |c - num/den| <= half a unit in the last place of c's 64-bit significand,
// checked in exact integer arithmetic: c = M * 2^(e - 63) with
// 2^63 <= M < 2^64.
bool IsNearestExtended(numeric::Extended c, unsigned __int128 num, unsigned __int128 den) {
  const unsigned __int128 M = c.Significand();
  const int shift = 63 - c.Exponent();  // c = M / 2^shift
  if (c.Negative() || shift < 0 || shift > 100) return false;
  // |M * den - num * 2^shift| <= den / 2
  const unsigned __int128 lhs = M * den, rhs = num << shift;
  const unsigned __int128 diff = lhs > rhs ? lhs - rhs : rhs - lhs;
  return 2 * diff <= den;
}

TEST(NumericModel, ConstantsAreTheNearestExtendedValues) {
  using namespace numeric;
  struct Case {
    Ext value;
    unsigned long long num, den;
  };
  const Case cases[] = {{kWeight08, 4, 5},
                        {kWeight02, 1, 5},
                        {kYFromR, 3, 10},
                        {kYFromG, 59, 100},
                        {kYFromB, 11, 100},
                        {kUScale, 493, 1000},
                        {kVScale, 877, 1000},
                        {kRFromV, 1140251, 1000000},
                        {kBFromU, 2028398, 1000000},
                        {kGFromRest, 1694915, 1000000}};
  for (const Case& c : cases) {
    const Extended v = AsExtended(c.value);
    EXPECT_TRUE(IsNearestExtended(v, c.num, c.den)) << c.num << "/" << c.den;
    // Its neighbours are not (no constant lies at the end of its binade).
    EXPECT_FALSE(IsNearestExtended(Extended::Make(0, v.Exponent(), v.Significand() - 1), c.num, c.den));
    EXPECT_FALSE(IsNearestExtended(Extended::Make(0, v.Exponent(), v.Significand() + 1), c.num, c.den));
  }
  EXPECT_EQ(Bits(kHaarK), 0x3FE6A09E667F3BCDull);
}

#if defined(__x86_64__) || defined(__i386__)
std::uint16_t ReadControlWord() {
  std::uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void WriteControlWord(std::uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// Runs f with the x87 unit at 53-bit precision, as a Windows process may
// start, and restores the control word.
template <typename F>
void AtDoublePrecision(F&& f) {
  const std::uint16_t saved = ReadControlWord();
  WriteControlWord(static_cast<std::uint16_t>((saved & ~0x0300) | 0x0200));
  f();
  WriteControlWord(saved);
}

TEST(NumericModel, ResultsDoNotDependOnTheCallersPrecision) {
  const std::uint32_t w = 32, h = 32, n = 3;
  const std::size_t size = w * h;
  const std::vector<double> r = testing::RandomSamples(size, 1),
                            g = testing::RandomSamples(size, 2),
                            b = testing::RandomSamples(size, 3);

  // The bare kernels hold no guard: at 53 bits they give other results, so
  // the comparison below can tell. (The portable type uses no x87 at all.)
  std::vector<double> y64(size), u64(size), v64(size), y53(size), u53(size), v53(size);
  transform::RgbToYuvRow(r.data(), g.data(), b.data(), y64.data(), u64.data(), v64.data(), size);
  AtDoublePrecision([&] {
    transform::RgbToYuvRow(r.data(), g.data(), b.data(), y53.data(), u53.data(), v53.data(), size);
  });
  if (numeric::kX87Extended) {
    ASSERT_NE(std::memcmp(y64.data(), y53.data(), size * sizeof(double)) |
                  std::memcmp(u64.data(), u53.data(), size * sizeof(double)) |
                  std::memcmp(v64.data(), v53.data(), size * sizeof(double)),
              0);
  }

  // Every public operation holds extended precision for its duration.
  struct Results {
    std::vector<double> y, u, v, r, g, b, table, deq;
    std::vector<std::int32_t> codes;
  };
  auto run = [&] {
    Results o{
        std::vector<double>(size),  std::vector<double>(size), std::vector<double>(size),
        std::vector<double>(size),  std::vector<double>(size), std::vector<double>(size),
        std::vector<double>(n + 2), std::vector<double>(size), std::vector<std::int32_t>(size)};
    RgbToYuvPlanes(r, g, b, o.y, o.u, o.v, w, h, w, h, n);
    QuantizePlane(o.y, o.codes, w, h, n, 8, o.table);
    DequantizePlane(o.codes, o.deq, w, h, n, o.table);
    std::vector<double> y = o.y, u = o.u, v = o.v;
    YuvToRgbPlanes(y, u, v, o.r, o.g, o.b, w, h, w, h, n);
    return o;
  };
  const Results extended = run();
  Results atDouble;
  AtDoublePrecision([&] { atDouble = run(); });
  auto same = [](const auto& a, const auto& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
  };
  EXPECT_TRUE(same(extended.y, atDouble.y) && same(extended.u, atDouble.u) &&
              same(extended.v, atDouble.v));
  EXPECT_TRUE(same(extended.r, atDouble.r) && same(extended.g, atDouble.g) &&
              same(extended.b, atDouble.b));
  EXPECT_TRUE(same(extended.codes, atDouble.codes));
  EXPECT_TRUE(same(extended.table, atDouble.table));
  EXPECT_TRUE(same(extended.deq, atDouble.deq));
}
#endif

TEST(NumericModel, OrdinaryDataNeverTraps) {
  // Images with flat areas (zero groups, zero details, equal neighbours),
  // odd sizes, thin planes, empty groups and huge levels, at every width.
  struct Shape {
    std::uint32_t w, h, n;
  };
  for (const Shape& sh : {Shape{32, 32, 3}, Shape{13, 7, 2}, Shape{1, 9, 4}, Shape{9, 1, 4},
                          Shape{2, 2, 1}, Shape{16, 16, 40}, Shape{1, 1, 0}}) {
    const std::size_t size = std::size_t(sh.w) * sh.h;
    std::vector<double> r = testing::RandomSamples(size, sh.w), g(size, 128.0), b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = i % 3 == 0 ? 255.0 : 0.0;
    std::vector<double> y(size), u(size), v(size), back(size);
    std::vector<std::int32_t> codes(size);
    std::vector<double> table(std::size_t(sh.n) + 2);
    WithProgramTraps([&] {
      RgbToYuvPlanes(r, g, b, y, u, v, sh.w, sh.h, sh.w, sh.h, sh.n);
      const auto count = ThresholdPlane(u, 0.5, sh.w, sh.h, static_cast<std::int32_t>(sh.n));
      (void)count;
      for (std::int32_t bits : {0, 1, 8, 31}) {
        QuantizePlane(y, codes, sh.w, sh.h, static_cast<std::int32_t>(sh.n), bits, table);
        QuantizePlane(g, codes, sh.w, sh.h, static_cast<std::int32_t>(sh.n), bits, table);
        DequantizePlane(codes, back, sh.w, sh.h, static_cast<std::int32_t>(sh.n), table);
      }
      EXPECT_EQ(CountZeroCodes(codes, sh.w, sh.h), CountZeroCodes(codes, sh.w, sh.h));
      const auto wi = static_cast<std::int32_t>(sh.w), hi = static_cast<std::int32_t>(sh.h);
      YuvToRgbPlanes(y, u, v, r, g, b, wi, hi, wi, hi, static_cast<std::int32_t>(sh.n));
      InverseHaar(back, y, wi, hi, wi, hi, static_cast<std::int32_t>(sh.n));
      ForwardHaar(y, y, sh.w, sh.h, sh.w, sh.h, sh.n);
    });
  }
}

// The failures that the traps exist for still trap. Under AddressSanitizer
// the trap is reported by its own handler, which exits instead.
#if defined(__SANITIZE_ADDRESS__)
#define WAVE_EXPECT_TRAP(statement) EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), "FPE")
#else
#define WAVE_EXPECT_TRAP(statement) EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGFPE), "")
#endif

TEST(NumericModelDeathTest, NotANumberTrapsWhereAComparisonMeetsIt) {
  if (!testing::CanTrap()) GTEST_SKIP() << "this processor raises flags but does not trap";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  WAVE_EXPECT_TRAP(WithProgramTraps([&] {
    std::vector<double> c = {1.0, nan, 2.0, 3.0}, t(2);
    std::vector<std::int32_t> codes(4);
    QuantizePlane(c, codes, 2, 2, 0, 8, t);
  }));
  WAVE_EXPECT_TRAP(WithProgramTraps([&] {
    std::vector<double> c = {1.0, 2.0, 3.0, 4.0};
    ThresholdPlane(c, nan, 2, 2, 0);
  }));
  WAVE_EXPECT_TRAP(WithProgramTraps([&] {
    std::vector<double> c(4), t = {nan, 1.0};
    std::vector<std::int32_t> codes = {1, 1, 1, 1};
    DequantizePlane(codes, c, 2, 2, 0, t);
  }));
}

TEST(NumericModelDeathTest, ScalesBeyondTheDoubleRangeOverflow) {
  if (!testing::CanTrap()) GTEST_SKIP() << "this processor raises flags but does not trap";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // m / A above the double range: the stored scale overflows.
  WAVE_EXPECT_TRAP(WithProgramTraps([&] {
    std::vector<double> c = {1e-310, 0.0}, t(2);
    std::vector<std::int32_t> codes(2);
    QuantizePlane(c, codes, 2, 1, 0, 8, t);
  }));
  // A scale whose reciprocal exceeds the double range.
  WAVE_EXPECT_TRAP(WithProgramTraps([&] {
    std::vector<double> c(2), t = {1e-310, 1.0};
    std::vector<std::int32_t> codes = {1, 1};
    DequantizePlane(codes, c, 2, 1, 0, t);
  }));
}

}  // namespace
}  // namespace wave

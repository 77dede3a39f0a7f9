// The portable extended type: its roundings and special values on their
// own (on every processor), and the proof against the x87 on x86.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <limits>

#include "common/extended.hpp"
#include "common/extended_proof.hpp"
#include "common/numeric.hpp"

namespace wave::numeric {
namespace {

std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Value tests compare every field: sign, exponent and all 64 bits.
void ExpectSame(Extended got, Extended want) {
  EXPECT_EQ(got.Negative(), want.Negative());
  EXPECT_EQ(got.Exponent(), want.Exponent());
  EXPECT_EQ(got.Significand(), want.Significand());
}

constexpr std::uint64_t kTop = Extended::kTop;

TEST(Extended, SumsRoundTo64BitsHalvesToEven) {
  // 1 + 2^-64 is half a unit of 1's last place: the even 1 stays.
  ExpectSame(Extended(1) + Extended(0x1p-64), Extended(1));
  // (1 + 2^-63) + 2^-64: a half again, now to the even neighbour above.
  const Extended oneUp = Extended::Make(0, 0, kTop | 1);
  ExpectSame(oneUp + Extended(0x1p-64), Extended::Make(0, 0, kTop | 2));
  // Anything beyond the half rounds up, however far below it lies.
  ExpectSame(Extended(1) + Extended::Make(0, -64, kTop | 1), oneUp);
  ExpectSame(Extended(1) + Extended(0x1p-64) + Extended(0x1p-200), Extended(1));
  // A double's 53 bits are far from enough: 1 + 2^-60 is exact here.
  ExpectSame(Extended(1) + Extended(0x1p-60), Extended::Make(0, 0, kTop | 8));
  // Carry out of the significand.
  ExpectSame(Extended::Make(0, 0, ~std::uint64_t{0}) + Extended(0x1p-63), Extended(2));
}

TEST(Extended, CancellationIsExactAndGivesPlusZero) {
  const Extended a = Extended::Make(0, 10, kTop | 12345);
  const Extended b = Extended::Make(0, 10, kTop | 12340);
  ExpectSame(a - b, Extended(5 * std::ldexp(1.0, 10 - 63)));
  const Extended zero = a - a;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_FALSE(zero.Negative());
  EXPECT_FALSE((-a + a).Negative());
  // Signed zeros add as IEEE says when rounding to nearest.
  EXPECT_TRUE((Extended(-0.0) + Extended(-0.0)).Negative());
  EXPECT_FALSE((Extended(-0.0) + Extended(0.0)).Negative());
  EXPECT_TRUE((Extended(-0.0) - Extended(0.0)).Negative());
  EXPECT_TRUE((Extended(-3.0) * Extended(0.0)).Negative());
  EXPECT_EQ(Extended(-0.0), Extended(0.0));
  EXPECT_FALSE(Extended(-0.0) < Extended(0.0));
}

TEST(Extended, ProductsAndQuotientsRoundOnceTo64Bits) {
  // (2^32 + 1)^2 = 2^64 + 2^33 + 1 needs 65 bits: the last place is 2,
  // the 1 a half of it, and the even 2^64 + 2^33 stays.
  const Extended a(4294967297.0);
  ExpectSame(a * a, Extended::Make(0, 64, kTop | (std::uint64_t{1} << 32)));
  // 1/3 to 64 bits: 0xAAAA...AAAB (the rest 0.666... rounds up).
  ExpectSame(Extended(1) / Extended(3), Extended::Make(0, -2, 0xAAAAAAAAAAAAAAABull));
  // 2/3: 0xAAAA...AAAB again one binade up.
  ExpectSame(Extended(2) / Extended(3), Extended::Make(0, -1, 0xAAAAAAAAAAAAAAABull));
  // Exact quotients stay exact.
  ExpectSame(Extended(7) / Extended(0.875), Extended(8));
}

TEST(Extended, ConversionsAreExact) {
  for (double d : {1.0, -2.5, 0x1.fffffffffffffp1023, 0x1p-1022, 0x1p-1074, 0x1.8p-1070, 255.0}) {
    EXPECT_EQ(Bits(Extended(d).Store()), Bits(d)) << d;
  }
  ExpectSame(Extended(std::numeric_limits<std::int64_t>::min()), Extended::Make(1, 63, kTop));
  ExpectSame(Extended(std::numeric_limits<std::uint64_t>::max()),
             Extended::Make(0, 63, ~std::uint64_t{0}));
  ExpectSame(Extended(std::int16_t{-255}), Extended(-255.0));
  ExpectSame(Extended(0x1p-1074), Extended::Make(0, -1074, kTop));
}

TEST(Extended, StoreRoundsTwiceAsTheX87Does) {
  // Low 11 bits 0x400: an exact half between doubles, to the even one.
  const Extended half = Extended::Make(0, 0, kTop | 0x400);
  EXPECT_EQ(Bits(half.Store()), Bits(1.0));  // to the even double
  const Extended halfOdd = Extended::Make(0, 0, kTop | 0x800 | 0x400);
  EXPECT_EQ(Bits(halfOdd.Store()), Bits(1.0) + 2);
  EXPECT_EQ(Bits(Extended::Make(0, 0, kTop | 0x401).Store()), Bits(1.0) + 1);
  // The double rounding itself: 1 + 2^-53 + 2^-65 rounds to 64 bits as
  // 1 + 2^-53 (the 2^-65 is a quarter of the last place), then to the even
  // double 1, where one rounding of the exact value would give 1 + 2^-52.
  const Extended twice = Extended(1) + (Extended(0x1p-53) + Extended(0x1p-65));
  EXPECT_EQ(Bits(twice.Store()), Bits(1.0));
}

TEST(Extended, StoreGivesSubnormalsAndOverflowsAsTheX87) {
  // Subnormals round once from the 64-bit value to 2^-1074 steps.
  EXPECT_EQ(Bits(Extended::Make(0, -1075, kTop).Store()), 0u);          // half: even 0
  EXPECT_EQ(Bits(Extended::Make(0, -1075, kTop | 1).Store()), 1u);      // above half
  EXPECT_EQ(Bits(Extended::Make(1, -1074, kTop | (kTop >> 1)).Store()),
            Bits(-0x1p-1073));                                           // 1.5: even 2
  EXPECT_EQ(Bits(Extended::Make(0, -1023, ~std::uint64_t{0}).Store()), Bits(0x1p-1022));
  EXPECT_EQ(Bits(Extended::Make(1, -2000, kTop).Store()), Bits(-0.0));
  // The largest double, and the first value that rounds past it.
  const Extended top = Extended::Make(0, 1023, 0xFFFFFFFFFFFFF800ull);
  EXPECT_EQ(Bits(top.Store()), Bits(DBL_MAX));
  EXPECT_EQ(Bits(Extended::Make(0, 1023, 0xFFFFFFFFFFFFFBFFull).Store()), Bits(DBL_MAX));
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(Extended::Make(0, 1023, 0xFFFFFFFFFFFFFC00ull).Store(),
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(Extended::Make(1, 5000, kTop).Store(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(Extended, InfinitiesAndNaNAsTheX87) {
  const Extended inf(std::numeric_limits<double>::infinity());
  const double indefinite = std::bit_cast<double>(0xFFF8000000000000ull);
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(Bits((inf - inf).Store()), Bits(indefinite));
  EXPECT_EQ(Bits((inf * Extended(0.0)).Store()), Bits(indefinite));
  EXPECT_EQ(Bits((Extended(0.0) / Extended(-0.0)).Store()), Bits(indefinite));
  EXPECT_TRUE(std::fetestexcept(FE_INVALID));
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ((Extended(-1) / Extended(0.0)).Store(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO));
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ((Extended(3) / inf).Store(), 0.0);
  EXPECT_EQ((inf + Extended(1e300)).Store(), std::numeric_limits<double>::infinity());
  // A NaN operand passes through with its payload and sign.
  const double payload = std::bit_cast<double>(0x7FF8000000000123ull);
  EXPECT_EQ(Bits((Extended(payload) * Extended(2)).Store()), Bits(payload));
  EXPECT_EQ(Bits((Extended(1) - Extended(-payload)).Store()), Bits(-payload));
  // NaN is unordered: every comparison but != is false.
  const Extended nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan != nan);
  EXPECT_FALSE(nan < Extended(1) || nan > Extended(1) || nan <= nan || nan >= nan);
  EXPECT_EQ(nan.RoundHalfEvenClamped(-5, 5), 0);
  EXPECT_EQ(inf.RoundHalfEvenClamped(-5, 5), 5);
  EXPECT_EQ((-inf).RoundHalfEvenClamped(-5, 5), -5);
}

TEST(Extended, ConstantsAreTheX87Literals) {
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
  struct Case {
    const char* name;
    Extended portable;
    long double literal;
  };
  const Case cases[] = {{"0.8", portable::kWeight08, 0.8L},
                        {"0.2", portable::kWeight02, 0.2L},
                        {"0.3", portable::kYFromR, 0.3L},
                        {"0.59", portable::kYFromG, 0.59L},
                        {"0.11", portable::kYFromB, 0.11L},
                        {"0.493", portable::kUScale, 0.493L},
                        {"0.877", portable::kVScale, 0.877L},
                        {"1.140251", portable::kRFromV, 1.140251L},
                        {"2.028398", portable::kBFromU, 2.028398L},
                        {"1.694915", portable::kGFromRest, 1.694915L}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSame(c.portable, FromX87(c.literal));
  }
  // The AVX kernels take the portable build's constants as long double.
  EXPECT_EQ(static_cast<long double>(portable::kGFromRest), 1.694915L);
#else
  GTEST_SKIP() << "no x87 long double on this processor";
#endif
}

// The reduced count of scripts/prove-numeric: every operation and formula
// against the x87, a few thousand operands each.
TEST(ExtendedProof, AgreesWithTheX87OnEveryCase) {
  if (!testing::CanProveExtended()) GTEST_SKIP() << "no x87 long double on this processor";
  const auto cases = testing::ProveExtended(20000, 20261218);
  ASSERT_GT(cases.size(), 25u);
  for (const testing::ProofCase& c : cases) {
    EXPECT_EQ(c.count, 20000u) << c.name;
    EXPECT_EQ(c.differences, 0u) << c.name << ": " << c.firstDifference;
  }
}

}  // namespace
}  // namespace wave::numeric

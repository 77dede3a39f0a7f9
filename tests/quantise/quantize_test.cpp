// QuantizePlane and QuantizePlanes3.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "quantise/group_membership.hpp"
#include "wave/quantise.hpp"
#include "common/numeric.hpp"

namespace wave {
namespace {

using testing::Bits;
using X = numeric::Ext;

// The expected table entry: the largest code m over the group's largest magnitude a, rounded to
// double once. An empty group is expected to use 1e8 for a.
double Scale(std::int32_t m, double a) { return static_cast<double>(X(m) / X(a)); }

struct Quantised {
  std::vector<std::int32_t> codes;
  std::vector<double> table;
};

// Runs QuantizePlane on buffers prefilled with 999999 and -1, so that elements left unwritten
// stand out in the comparisons. The table has one entry per group, n + 2 in all, and none for n
// below -1, where the sum would be negative and turn into a huge size.
Quantised Quantise(const std::vector<double>& c, std::uint32_t w, std::uint32_t h, std::int32_t n,
                   std::int32_t bits) {
  Quantised q{std::vector<std::int32_t>(c.size(), 999999),
              std::vector<double>(std::size_t(n < -1 ? 0 : n + 2), -1.0)};
  QuantizePlane(c, q.codes, w, h, n, bits, q.table);
  return q;
}

TEST(QuantizePlane, TwoByTwoWorkedExample) {
  // Detail group 0 holds -2, 4, 1: s = 7/4, codes -4 (-3.5 to even), 7, 2.
  // The approximation holds 10 alone: s = 7/10, code 7.
  const Quantised q = Quantise({10, -2, 4, 1}, 2, 2, 0, 3);
  EXPECT_EQ(q.codes, (std::vector<std::int32_t>{7, -4, 7, 2}));
  ASSERT_EQ(q.table.size(), 2u);
  EXPECT_EQ(Bits(q.table[0]), Bits(1.75));
  EXPECT_EQ(Bits(q.table[1]), Bits(Scale(7, 10)));
  EXPECT_EQ(q.table[1], 0.7);
}

// Rows beyond 1e8 in magnitude must not be clipped to it: for 3e8 and 5e8 the scale is 255 / 5e8,
// and 3e8 becomes 153. A row of zeros gets scale 0, unlike an empty group, which gets m / 1e8.
TEST(QuantizePlane, ScaleComesFromTheLargestMagnitudeAndTheSentinelsDecideNothing) {
  // One-row planes with levels 0: group 0 is the whole row (H>>1 = 0 rows are
  // left to the approximation), and the approximation is empty, so its
  // entry is m / 1e8.
  struct Case {
    const char* name;
    std::vector<double> row;
    std::int32_t bits;
    double scale;
    std::vector<std::int32_t> codes;
  };
  // In the halves case the scale is 3 / 6 = 0.5, so 5, 3 and 1 become 2.5, 1.5 and 0.5 and round
  // to 2, 2 and 0. In the tie case 7 / 4 = 1.75 applies to both ends, and 1 rounds to 2.
  const Case cases[] = {
      {"largest magnitude from lo", {-7, -3}, 3, 1.0, {-7, -3}},
      {"all above 1e8", {3e8, 5e8}, 8, Scale(255, 5e8), {153, 255}},
      {"all below -1e8", {-3e8, -5e8}, 8, Scale(255, 5e8), {-153, -255}},
      {"exactly 1e8", {1e8, 1e8}, 8, Scale(255, 1e8), {255, 255}},
      {"zeros", {0.0, -0.0, 0.0}, 8, 0.0, {0, 0, 0}},
      {"halves to even", {6, 5, 3, 1, -1, -3, -5, 0}, 2, 0.5, {3, 2, 2, 0, 0, -2, -2, 0}},
      {"tie between lo and hi", {-4, 1, 4}, 3, 1.75, {-7, 2, 7}},
  };
  for (const Case& c : cases) {
    const auto w = static_cast<std::uint32_t>(c.row.size());
    const Quantised q = Quantise(c.row, w, 1, 0, c.bits);
    EXPECT_EQ(Bits(q.table[0]), Bits(c.scale)) << c.name;
    EXPECT_EQ(q.codes, c.codes) << c.name;
    const std::int32_t m = (1 << c.bits) - 1;
    EXPECT_EQ(Bits(q.table[1]), Bits(Scale(m, 1e8))) << c.name;
  }
}

TEST(QuantizePlane, EmptyApproximationOfATwoByTwoPlaneWithOneLevel) {
  const Quantised q = Quantise({-3, 1, 2, 0.5}, 2, 2, 1, 3);
  ASSERT_EQ(q.table.size(), 3u);
  EXPECT_EQ(Bits(q.table[0]), Bits(Scale(7, 2)));  // 1, 2, 0.5
  EXPECT_EQ(Bits(q.table[1]), Bits(Scale(7, 3)));  // the element (0, 0) alone
  EXPECT_EQ(Bits(q.table[2]), Bits(Scale(7, 1e8)));
  EXPECT_NEAR(q.table[2], 7e-8, 1e-22);
  EXPECT_EQ(q.codes, (std::vector<std::int32_t>{-7, 4, 7, 2}));
}

// The largest code is 0 here, so the scale is 0 over something nonzero in filled and empty groups
// alike. The comparison by bits demands a positive zero.
TEST(QuantizePlane, BitWidthZeroGivesZerosEverywhere) {
  const std::vector<double> c = testing::RandomCoefficients(13 * 7, 3, 100);
  const Quantised q = Quantise(c, 13, 7, 5, 0);  // groups 3.. are empty
  for (double s : q.table) EXPECT_EQ(Bits(s), Bits(0.0));
  for (std::int32_t code : q.codes) EXPECT_EQ(code, 0);
}

TEST(QuantizePlane, EveryGroupMapsItsLargestMagnitudeOntoTheLargestCode) {
  struct Shape {
    std::uint32_t w, h;
    std::int32_t n;
  };
  for (const Shape sh : {Shape{16, 16, 2}, Shape{13, 7, 1}, Shape{9, 17, 3}, Shape{8, 8, 40},
                         Shape{5, 1, 0}, Shape{1, 6, 2}, Shape{16, 8, -1}})
    for (std::int32_t bits : {1, 3, 8, 16, 31}) {
      const std::size_t size = std::size_t(sh.w) * sh.h;
      std::vector<double> c = testing::RandomCoefficients(size, sh.w * 31 + bits, 300);
      // Plants an exact zero. In all these shapes it falls in a group with other elements, so that
      // group's largest magnitude stays above 0.
      c[size / 2] = 0.0;
      const Quantised q = Quantise(c, sh.w, sh.h, sh.n, bits);
      // 31 bits need the literal, since (1 << 31) - 1 does not fit the arithmetic of a 32-bit int.
      const std::int32_t m = bits == 31 ? 0x7FFFFFFF : (1 << bits) - 1;
      const std::int64_t groups = std::int64_t{sh.n} + 2;
      std::vector<double> largest(groups, -1.0);  // -1: no element
      for (std::uint32_t y = 0; y < sh.h; ++y)
        for (std::uint32_t x = 0; x < sh.w; ++x) {
          const std::int64_t g = testing::GroupOf(x, y, sh.w, sh.h, sh.n);
          largest[g] = std::max(largest[g], std::fabs(c[y * sh.w + x]));
        }
      for (std::int64_t g = 0; g < groups; ++g) {
        // A largest value still at -1 means that GroupOf put no element in the group, as happens
        // for the approximation of the 5 x 1 plane.
        const double expected = largest[g] < 0 ? Scale(m, 1e8) : Scale(m, largest[g]);
        ASSERT_EQ(Bits(q.table[g]), Bits(expected)) << "group " << g << " bits " << bits;
      }
      for (std::uint32_t y = 0; y < sh.h; ++y)
        for (std::uint32_t x = 0; x < sh.w; ++x) {
          const std::size_t i = y * sh.w + x;
          const std::int64_t g = testing::GroupOf(x, y, sh.w, sh.h, sh.n);
          const std::int32_t code = q.codes[i];
          ASSERT_LE(std::abs(code), m) << i;
          // Rounding to nearest leaves at most half a code of error. The difference is formed in X
          // and not in double, since the bound is checked without a tolerance.
          ASSERT_LE(numeric::Abs(X(code) - X(q.table[g]) * c[i]), X(0.5)) << i;
          if (code != 0) {
            ASSERT_EQ(code < 0, c[i] < 0) << i;
          }
          // The scale is itself rounded, so this also checks that scale times largest still lands
          // on m, not one below or above.
          if (std::fabs(c[i]) == largest[g]) {
            ASSERT_EQ(std::abs(code), m) << i;
          }
        }
    }
}

TEST(QuantizePlane, HugeLevelsAndOddBitWidthsAreDefined) {
  const std::vector<double> c = testing::RandomCoefficients(64, 5, 50);
  // For an 8 x 8 plane group 3 is the element (0, 0) (the approximation
  // with levels 2) and groups from 4 on are empty; shifts reach 32 and more.
  const Quantised three = Quantise(c, 8, 8, 2, 8);
  // The 38 extra levels add empty groups without moving an element, so the codes and the first
  // four table entries must stay the same.
  const Quantised many = Quantise(c, 8, 8, 40, 8);
  EXPECT_EQ(many.codes, three.codes);
  for (std::size_t g = 0; g < 4; ++g) EXPECT_EQ(Bits(many.table[g]), Bits(three.table[g]));
  for (std::size_t g = 4; g < many.table.size(); ++g)
    EXPECT_EQ(Bits(many.table[g]), Bits(Scale(255, 1e8))) << g;

  // Bit widths below 0 count as 0, above 31 as 31.
  EXPECT_EQ(Quantise(c, 8, 8, 2, -5).table, Quantise(c, 8, 8, 2, 0).table);
  EXPECT_EQ(Quantise(c, 8, 8, 2, 40).codes, Quantise(c, 8, 8, 2, 31).codes);
  EXPECT_EQ(Quantise(c, 8, 8, 2, 40).table, Quantise(c, 8, 8, 2, 31).table);

  // Levels -1: the approximation is the whole plane, one table entry.
  const Quantised whole = Quantise({1, -8, 2, 4}, 2, 2, -1, 3);
  // The scale is 7 / 8, so 1, -8, 2 and 4 become 0.875, -7, 1.75 and 3.5, rounded to 1, -7, 2 and
  // 4.
  ASSERT_EQ(whole.table.size(), 1u);
  EXPECT_EQ(Bits(whole.table[0]), Bits(Scale(7, 8)));
  EXPECT_EQ(whole.codes, (std::vector<std::int32_t>{1, -7, 2, 4}));
  // Below -1 there is no group: nothing is written.
  std::vector<std::int32_t> codes(4, 99);
  // These buffers are made by hand, because the helper would pass an empty table and a stray write
  // to it could not be seen.
  std::vector<double> table(2, -1.0);
  QuantizePlane(std::vector<double>{1, 2, 3, 4}, codes, 2, 2, -2, 3, table);
  EXPECT_EQ(codes, std::vector<std::int32_t>(4, 99));
  EXPECT_EQ(table, std::vector<double>(2, -1.0));
}

TEST(QuantizePlane, OnlyTheFirstWidthTimesHeightCodesAreWritten) {
  std::vector<double> c = testing::RandomCoefficients(20, 6, 10);
  // The marker cannot be a real code: 4 bits allow magnitudes up to 15. Four more codes than the 5
  // x 4 plane needs show a write past its end.
  std::vector<std::int32_t> codes(24, 12345);
  std::vector<double> table(3);
  QuantizePlane(c, codes, 5, 4, 1, 4, table);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_NE(codes[i], 12345) << i;
  for (std::size_t i = 20; i < 24; ++i) EXPECT_EQ(codes[i], 12345) << i;
}

TEST(QuantizePlanes3, EachPlaneWithItsOwnBitWidthAndTable) {
  const std::uint32_t w = 16, h = 8;
  const std::int32_t n = 2;
  // The value ranges 400, 30 and 5 differ widely, so planes or tables that got swapped would give
  // different scales.
  const std::vector<double> a = testing::RandomCoefficients(w * h, 1, 400),
                            b = testing::RandomCoefficients(w * h, 2, 30),
                            c = testing::RandomCoefficients(w * h, 3, 5);
  std::vector<std::int32_t> ca(w * h), cb(w * h), cc(w * h);
  std::vector<double> ta(n + 2), tb(n + 2), tc(n + 2);
  QuantizePlanes3(a, b, c, ca, cb, cc, w, h, n, 8, 4, 4, ta, tb, tc);
  const Quantised qa = Quantise(a, w, h, n, 8), qb = Quantise(b, w, h, n, 4),
                  qc = Quantise(c, w, h, n, 4);
  EXPECT_EQ(ca, qa.codes);
  EXPECT_EQ(cb, qb.codes);
  EXPECT_EQ(cc, qc.codes);
  EXPECT_EQ(ta, qa.table);
  EXPECT_EQ(tb, qb.table);
  EXPECT_EQ(tc, qc.table);
  auto extent = [](const std::vector<std::int32_t>& v) {
    std::int32_t lo = 0, hi = 0;
    for (std::int32_t x : v) lo = std::min(lo, x), hi = std::max(hi, x);
    return std::make_pair(lo, hi);
  };
  // The scale guarantees that a group reaches the largest code at one end, the sign being that of
  // its largest element. Reaching both ends depends on the random values, so another seed, size or
  // range may need other expectations here.
  EXPECT_EQ(extent(ca), std::make_pair(-255, 255));
  EXPECT_EQ(extent(cb), std::make_pair(-15, 15));
  EXPECT_EQ(extent(cc), std::make_pair(-15, 15));
}

// Quantising and dequantising must share one table, as the codes mean nothing without the scales
// they were made with. All four groups of this plane have elements, so starting largest at 0 is
// enough.
TEST(QuantiseRoundTrip, WithinHalfAStepOfEachGroup) {
  const std::uint32_t w = 24, h = 16;
  const std::int32_t n = 2, bits = 6, m = 63;
  const std::vector<double> c = testing::RandomCoefficients(w * h, 8, 1000);
  const Quantised q = Quantise(c, w, h, n, bits);
  std::vector<double> back(w * h);
  DequantizePlane(q.codes, back, w, h, n, q.table);
  std::vector<double> largest(n + 2, 0.0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::int64_t g = testing::GroupOf(x, y, w, h, n);
      largest[g] = std::max(largest[g], std::fabs(c[y * w + x]));
    }
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      // One code step is the inverse of the scale: a group whose largest magnitude is 945 has
      // steps of 945 / 63 = 15, so an element may come back up to 7.5 off.
      const double step = largest[testing::GroupOf(x, y, w, h, n)] / m;
      // The small relative allowance covers the rounding of the scale, its reciprocal and the
      // product, which can push a value lying near a half step just past it.
      EXPECT_LE(std::fabs(back[i] - c[i]), step / 2 * (1 + 1e-12)) << i;
    }
}

}  // namespace
}  // namespace wave

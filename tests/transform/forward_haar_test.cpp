// ForwardHaar and its analysis line kernel, and the round trip through
// InverseHaar.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "transform/haar_lines.hpp"
#include "transform/plane_testing.hpp"
#include "wave/transform.hpp"
#include "common/numeric.hpp"

namespace wave {
namespace {

using testing::Bits;
using testing::GuardedPlane;
using X = numeric::Ext;

constexpr double kK = 0.7071067811865476;
double Sum(double a, double b) { return static_cast<double>((X(a) + X(b)) * X(kK)); }
double Diff(double a, double b) { return static_cast<double>((X(a) - X(b)) * X(kK)); }

TEST(ForwardHaar, TwoByTwoBlock) {
  // 1 2 / 3 4: rows give (1+2)k, (1-2)k / (3+4)k, (3-4)k; columns then pair those.
  const std::vector<double> source = {1, 2, 3, 4};
  std::vector<double> out(4);
  ForwardHaar(source, out, 2, 2, 2, 2, 0);
  const double a00 = Sum(1, 2), a01 = Diff(1, 2), a10 = Sum(3, 4), a11 = Diff(3, 4);
  EXPECT_EQ(Bits(out[0]), Bits(Sum(a00, a10)));
  EXPECT_EQ(Bits(out[1]), Bits(Sum(a01, a11)));
  EXPECT_EQ(Bits(out[2]), Bits(Diff(a00, a10)));
  EXPECT_EQ(Bits(out[3]), Bits(Diff(a01, a11)));
  EXPECT_NEAR(out[0], 5, 1e-14);
  EXPECT_NEAR(out[1], -1, 1e-14);
  EXPECT_NEAR(out[2], -2, 1e-14);
  EXPECT_EQ(out[3], 0.0);
}

TEST(ForwardHaar, AnalysisLineWithStepsAndAnOddLastSample) {
  const std::vector<double> in = {3, 9, -1, 4, 2.5, 2.5, 8};
  std::vector<double> spread(2 * in.size(), testing::kUntouched);
  std::vector<double> strided(3 * in.size());
  for (std::size_t i = 0; i < in.size(); ++i) strided[3 * i] = in[i];
  transform::AnalyseLine(strided.data(), 3, spread.data(), 2, in.size());
  const double expected[] = {Sum(3, 9),      Sum(-1, 4), Sum(2.5, 2.5), Diff(3, 9), Diff(-1, 4),
                             Diff(2.5, 2.5), 8};
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(Bits(spread[2 * i]), Bits(expected[i])) << i;
    EXPECT_EQ(spread[2 * i + 1], testing::kUntouched);
  }
}

TEST(ForwardHaar, ConstantRegionHasNoDetailAndADoubledApproximationPerStep) {
  const std::uint32_t w = 16, h = 8;
  for (std::uint32_t n : {0u, 1u, 2u}) {
    const std::vector<double> source(w * h, 37.0);
    std::vector<double> out(w * h);
    ForwardHaar(source, out, w, h, w, h, n);
    const std::uint32_t aw = w >> (n + 1), ah = h >> (n + 1);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const double c = out[y * w + x];
        if (x < aw && y < ah)
          EXPECT_NEAR(c, 37.0 * (2 << n), 1e-12) << x << "," << y;
        else
          EXPECT_EQ(c, 0.0) << x << "," << y;
      }
  }
}

TEST(ForwardHaar, LevelsZeroIsOneStepAndEachLevelOneMore) {
  // Step t+1 is step 0 of the low band that step t leaves.
  const std::uint32_t w = 16, h = 12;
  const std::vector<double> source = testing::RandomSamples(w * h, 1);
  std::vector<double> one(w * h), two(w * h);
  ForwardHaar(source, one, w, h, w, h, 0);
  ForwardHaar(source, two, w, h, w, h, 1);
  std::vector<double> again = one;
  ForwardHaar(again, again, w / 2, h / 2, w, h, 0);
  for (std::size_t i = 0; i < w * h; ++i) EXPECT_EQ(Bits(two[i]), Bits(again[i])) << i;
}

struct Shape {
  std::uint32_t w, h, s, r, n;
};

// The steps the way they are described: a row pass into plane A and a
// column pass into plane B, both stride x rows samples, a copy of the region
// into the destination, then the next level in place; the unpaired last
// column or row of a step passes through.
void ReferenceForward(const std::vector<double>& source, std::vector<double>& destination,
                      std::uint32_t w, std::uint32_t h, std::uint32_t s, std::uint32_t r,
                      std::uint32_t n) {
  std::vector<double> a(std::size_t(s) * r, std::nan("1")), b(std::size_t(s) * r, std::nan("2"));
  for (std::uint32_t y = 0; y < h; ++y)
    transform::AnalyseLine(&source[std::size_t(y) * s], 1, &a[std::size_t(y) * s], 1, w);
  for (std::uint32_t x = 0; x < w; ++x) transform::AnalyseLine(&a[x], s, &b[x], s, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      destination[std::size_t(y) * s + x] = b[std::size_t(y) * s + x];
  if (n != 0) {
    const std::vector<double> low = destination;
    ReferenceForward(low, destination, w / 2, h / 2, s, r, n - 1);
  }
}

TEST(ForwardHaar, MatchesTheStepByStepDescription) {
  for (const Shape& sh :
       {Shape{40, 36, 40, 36, 3}, Shape{37, 21, 41, 23, 2}, Shape{16, 17, 16, 17, 4},
        Shape{3, 50, 5, 50, 2}, Shape{70, 2, 70, 2, 1}}) {
    const std::size_t size = std::size_t(sh.s) * sh.r;
    const std::vector<double> samples = testing::RandomSamples(size, sh.w * 7 + sh.h);
    std::vector<double> expected(size, testing::kUntouched);
    ReferenceForward(samples, expected, sh.w, sh.h, sh.s, sh.r, sh.n);
    GuardedPlane out(size);
    ForwardHaar(samples, out.span(), sh.w, sh.h, sh.s, sh.r, sh.n);
    for (std::size_t i = 0; i < size; ++i)
      ASSERT_EQ(Bits(out[i]), Bits(expected[i])) << sh.w << "x" << sh.h << " element " << i;
    EXPECT_TRUE(out.GuardsIntact());
  }
}

TEST(ForwardHaar, InPlaceEqualsSeparateAndNothingOutsideTheRegionIsWritten) {
  for (const Shape& sh :
       {Shape{13, 11, 16, 12, 2}, Shape{16, 16, 16, 16, 3}, Shape{9, 5, 9, 7, 1}}) {
    const std::size_t size = std::size_t(sh.s) * sh.r;
    const std::vector<double> samples = testing::RandomSamples(size, sh.w);
    GuardedPlane source(size), out(size), inPlace(size);
    for (std::size_t i = 0; i < size; ++i) source[i] = inPlace[i] = samples[i];
    ForwardHaar(source.span(), out.span(), sh.w, sh.h, sh.s, sh.r, sh.n);
    ForwardHaar(inPlace.span(), inPlace.span(), sh.w, sh.h, sh.s, sh.r, sh.n);
    for (std::size_t i = 0; i < size; ++i) {
      const bool inRegion = i % sh.s < sh.w && i / sh.s < sh.h;
      EXPECT_EQ(Bits(source[i]), Bits(samples[i])) << "source changed at " << i;
      if (inRegion) {
        EXPECT_EQ(Bits(inPlace[i]), Bits(out[i])) << i;
      } else {
        EXPECT_EQ(out[i], testing::kUntouched) << i;
        EXPECT_EQ(Bits(inPlace[i]), Bits(samples[i])) << i;
      }
    }
    EXPECT_TRUE(source.GuardsIntact() && out.GuardsIntact() && inPlace.GuardsIntact());
  }
}

TEST(ForwardHaar, RoundTripOnRandomSamples) {
  // Random samples leave no zero detail, so the inverse keeps the plain
  // synthesis. Odd sizes included: their unpaired columns and rows pass
  // through both ways.
  for (const Shape& sh : {Shape{32, 16, 32, 16, 3}, Shape{64, 64, 64, 64, 5}, Shape{8, 8, 8, 8, 2},
                          Shape{13, 11, 16, 12, 2}, Shape{27, 9, 27, 9, 3}, Shape{5, 1, 5, 1, 1},
                          Shape{1, 7, 1, 7, 2}}) {
    const std::size_t size = std::size_t(sh.s) * sh.r;
    const std::vector<double> samples = testing::RandomSamples(size, 100 + sh.w);
    std::vector<double> coefficients(size, 0.0), back(size, 0.0);
    ForwardHaar(samples, coefficients, sh.w, sh.h, sh.s, sh.r, sh.n);
    InverseHaar(coefficients, back, static_cast<std::int32_t>(sh.w),
                static_cast<std::int32_t>(sh.h), static_cast<std::int32_t>(sh.s),
                static_cast<std::int32_t>(sh.r), static_cast<std::int32_t>(sh.n));
    double worst = 0;
    for (std::uint32_t y = 0; y < sh.h; ++y)
      for (std::uint32_t x = 0; x < sh.w; ++x)
        worst = std::max(worst, std::fabs(back[y * sh.s + x] - samples[y * sh.s + x]));
    EXPECT_LT(worst, 1e-12) << sh.w << "x" << sh.h << " levels " << sh.n;
  }
}

TEST(ForwardHaar, UnpairedLastColumnAndRowPassThrough) {
  // 5 x 3, levels 0: column 4 is unpaired in the row pass, row 2 in the
  // column pass. Column 4 is still paired down its rows; row 2 still along
  // its columns.
  const std::vector<double> s = testing::RandomSamples(15, 9);
  std::vector<double> out(15);
  ForwardHaar(s, out, 5, 3, 5, 3, 0);
  EXPECT_EQ(Bits(out[4]), Bits(Sum(s[4], s[9])));   // (4,0): low of rows 0,1
  EXPECT_EQ(Bits(out[9]), Bits(Diff(s[4], s[9])));  // (4,1): their detail
  EXPECT_EQ(Bits(out[14]), Bits(s[14]));            // (4,2): untouched corner
  EXPECT_EQ(Bits(out[10]), Bits(Sum(s[10], s[11])));
  EXPECT_EQ(Bits(out[12]), Bits(Diff(s[10], s[11])));
}

TEST(ForwardHaar, SumOfSquaresIsPreserved) {
  const std::uint32_t w = 64, h = 32, n = 4;
  const std::vector<double> samples = testing::RandomSamples(w * h, 5);
  std::vector<double> out(w * h);
  ForwardHaar(samples, out, w, h, w, h, n);
  X before = 0, after = 0;
  for (std::size_t i = 0; i < w * h; ++i) {
    before = before + X(samples[i]) * samples[i];
    after = after + X(out[i]) * out[i];
  }
  EXPECT_NEAR(static_cast<double>(after / before), 1.0, 1e-13);
}

TEST(ForwardHaar, ThinPlanesAndHugeLevelsStayInsideThePlane) {
  // One row: only the row pass pairs; one column: only the column pass.
  for (const Shape& sh :
       {Shape{8, 1, 8, 1, 5}, Shape{1, 8, 1, 8, 5}, Shape{1, 1, 1, 1, 3}, Shape{3, 2, 3, 2, 4}}) {
    const std::size_t size = std::size_t(sh.s) * sh.r;
    const std::vector<double> samples = testing::RandomSamples(size, 21);
    GuardedPlane out(size);
    ForwardHaar(samples, out.span(), sh.w, sh.h, sh.s, sh.r, sh.n);
    EXPECT_TRUE(out.GuardsIntact());
    for (std::size_t i = 0; i < size; ++i) EXPECT_NE(out[i], testing::kUntouched) << i;
  }
  // A one-row plane gets one analysis of its row: region 1 has H>>1 = 0
  // rows, so no later step has anything to work on.
  const std::vector<double> row = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<double> out(8), expected(8);
  ForwardHaar(row, out, 8, 1, 8, 1, 2);
  transform::AnalyseLine(row.data(), 1, expected.data(), 1, 8);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(Bits(out[i]), Bits(expected[i])) << i;

  // Levels past the 1 x 1 region change nothing, up to the largest count.
  const std::vector<double> samples = testing::RandomSamples(64, 22);
  std::vector<double> three(64), many(64);
  ForwardHaar(samples, three, 8, 8, 8, 8, 2);
  for (std::uint32_t n : {3u, 31u, 32u, 33u, std::numeric_limits<std::uint32_t>::max()}) {
    ForwardHaar(samples, many, 8, 8, 8, 8, n);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(Bits(many[i]), Bits(three[i])) << n;
  }
  // An empty region writes nothing.
  GuardedPlane untouched(16);
  ForwardHaar(samples, untouched.span(), 0, 4, 4, 4, 1);
  ForwardHaar(samples, untouched.span(), 4, 0, 4, 4, 1);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(untouched[i], testing::kUntouched);
}

TEST(ForwardThenInverse, AnalysedColumnComesBackWithTheEdgeAwareRule) {
  // 10,10,20,20,30,30 analysed down a column has zero details, and the
  // synthesis gives 10, 10, 18, 22, 30, 30.
  const std::vector<double> column = {10, 10, 20, 20, 30, 30};
  std::vector<double> coefficients(6), back(6);
  ForwardHaar(column, coefficients, 1, 6, 1, 6, 0);
  for (std::size_t j = 3; j < 6; ++j) EXPECT_EQ(coefficients[j], 0.0);
  InverseHaar(coefficients, back, 1, 6, 1, 6, 0);
  const double near[] = {10, 10, 18, 22, 30, 30};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(back[i], near[i], 1e-12) << i;
  // A region of 4 keeps plain synthesis even with zero details.
  const std::vector<double> four = {10, 10, 20, 20};
  std::vector<double> c4(4), b4(4);
  ForwardHaar(four, c4, 4, 1, 4, 1, 0);
  InverseHaar(c4, b4, 4, 1, 4, 1, 0);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(b4[i], four[i], 1e-12) << i;
}

}  // namespace
}  // namespace wave

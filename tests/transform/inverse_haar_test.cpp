// InverseHaar and its synthesis line kernel. Links the decoding half only.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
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

// The Haar factor, written out here rather than taken from the library.
constexpr double kK = 0.7071067811865476;
static_assert(std::bit_cast<std::uint64_t>(kK) == 0x3FE6A09E667F3BCDull);

double Times(X v) { return static_cast<double>(v); }
double OverK(double v) { return Times(X(v) / X(kK)); }  // a low value that rebuilds to ~v
double PlainFirst(double l, double d) { return Times((X(l) + X(d)) * X(kK)); }
double PlainSecond(double l, double d) { return Times((X(l) - X(d)) * X(kK)); }
double Flat(double l) { return Times(X(l) * X(kK)); }
double Lean(double own, double neighbour) {
  return Times((X(own) * numeric::kWeight08 + X(neighbour) * numeric::kWeight02) * X(kK));
}

// One line: the low half given as the values it should rebuild to (L[j] is
// that value / k), the detail half as stored, and per pair two letters
// naming the rule each sample must take: P plain, F flat L*k, B leaning back
// toward L[j-1], A leaning ahead toward L[j+1].
struct LineCase {
  std::string name;
  std::vector<double> low;  // times 1/k
  std::vector<double> detail;
  std::string rule;
  std::vector<double> near;  // the rounded-off values the rules give; may be empty
  bool odd = false;          // a last sample 7.25 that belongs to no pair
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> LineInput(const LineCase& c) {
  std::vector<double> in;
  for (double v : c.low) in.push_back(OverK(v));
  for (double d : c.detail) in.push_back(d);
  if (c.odd) in.push_back(7.25);
  return in;
}

std::vector<double> Expected(const LineCase& c) {
  const std::vector<double> in = LineInput(c);
  const std::size_t m = c.low.size();
  auto L = [&](std::size_t j) { return in[j]; };
  auto D = [&](std::size_t j) { return in[m + j]; };
  std::vector<double> out;
  for (std::size_t j = 0; j < m; ++j) {
    switch (c.rule[2 * j]) {
      case 'P':
        out.push_back(PlainFirst(L(j), D(j)));
        break;
      case 'F':
        out.push_back(Flat(L(j)));
        break;
      case 'B':
        out.push_back(Lean(L(j), L(j - 1)));
        break;
      default:
        ADD_FAILURE() << "bad rule " << c.rule;
    }
    switch (c.rule[2 * j + 1]) {
      case 'P':
        out.push_back(PlainSecond(L(j), D(j)));
        break;
      case 'F':
        out.push_back(Flat(L(j)));
        break;
      case 'A':
        out.push_back(Lean(L(j), L(j + 1)));
        break;
      default:
        ADD_FAILURE() << "bad rule " << c.rule;
    }
  }
  if (c.odd) out.push_back(7.25);
  return out;
}

const double kNegZero = -0.0;

std::vector<LineCase> LineCases() {
  return {
      // 10,10,20,20,30,30 analysed: the interior pair leans both ways.
      {"RampOfThree", {10, 20, 30}, {0, 0, 0}, "PPBAPP", {10, 10, 18, 22, 30, 30}},
      // At j = m-2 there is no L[j+2]: the value after L[m-1] is D[0],
      // which must not be taken for one (here it equals L[2] = 0).
      {"NoLowValueAfterTheLast", {10, 20, 0}, {0, 0, 0}, "PPBAPP", {10, 10, 18, 16, 0, 0}},
      {"RampOfFour", {10, 20, 30, 40}, {0, 0, 0, 0}, "PPBABAPP", {10, 10, 18, 22, 28, 32, 40, 40}},
      // A step: the second sample of pair 1 stays flat because L[1] = L[0].
      {"Step", {10, 10, 30}, {0, 0, 0}, "PPBFPP", {10, 10, 10, 10, 30, 30}},
      // A detail on the left neighbour keeps the first sample flat.
      {"DetailOnTheLeft", {10, 20, 30, 40}, {1, 0, 0, 0}, "PPFABAPP", {}},
      // A detail on the right neighbour keeps the second sample flat.
      {"DetailOnTheRight", {10, 20, 30, 40}, {0, 0, 5, 0}, "PPBFPPPP", {}},
      // -0.0 is a zero detail wherever it is tested.
      {"NegativeZeroDetails",
       {10, 20, 30},
       {kNegZero, kNegZero, kNegZero},
       "PPBAPP",
       {10, 10, 18, 22, 30, 30}},
      // A non-zero detail in the pair itself gives the plain synthesis.
      {"OwnDetail", {10, 20, 30}, {0, 2, 0}, "PPPPPP", {}},
      // L[j+1] = L[j+2] (j < m-2): the first sample does not lean back.
      {"FlatAheadBlocksLeaningBack", {10, 20, 30, 30}, {0, 0, 0, 0}, "PPFAFAPP", {}},
      // L[j-1] = L[j-2] (j > 1): the second sample does not lean ahead.
      {"FlatBehindBlocksLeaningAhead",
       {10, 10, 20, 30},
       {0, 0, 0, 0},
       "PPBFBFPP",
       {10, 10, 10, 10, 18, 20, 30, 30}},
      // Half sizes 1 and 2: plain throughout, zero details or not.
      {"RegionOfTwo", {10}, {0}, "PP", {10, 10}},
      {"RegionOfThree", {10}, {0}, "PP", {10, 10, 7.25}, true},
      {"RegionOfFour", {10, 20}, {0, 0}, "PPPP", {10, 10, 20, 20}},
      {"RegionOfFive", {10, 20}, {0, 0}, "PPPP", {10, 10, 20, 20, 7.25}, true},
      {"RampOfThreeOdd", {10, 20, 30}, {0, 0, 0}, "PPBAPP", {10, 10, 18, 22, 30, 30, 7.25}, true},
  };
}

class SynthesisLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SynthesisLine, KernelGivesTheRuleOfEverySample) {
  const LineCase& c = GetParam();
  const std::vector<double> in = LineInput(c);
  const std::vector<double> expected = Expected(c);
  ASSERT_EQ(in.size(), expected.size());
  const std::size_t n = in.size();

  std::vector<double> out(n, testing::kUntouched);
  transform::SynthesiseLine(in.data(), 1, out.data(), 1, n);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(Bits(out[i]), Bits(expected[i])) << "sample " << i;
  for (std::size_t i = 0; i < c.near.size(); ++i) EXPECT_NEAR(out[i], c.near[i], 1e-12) << i;

  // The same line spread out with steps (as a column of a plane is).
  std::vector<double> spreadIn(3 * n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < n; ++i) spreadIn[3 * i] = in[i];
  std::vector<double> spreadOut(2 * n, testing::kUntouched);
  transform::SynthesiseLine(spreadIn.data(), 3, spreadOut.data(), 2, n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(Bits(spreadOut[2 * i]), Bits(expected[i])) << "sample " << i;
    EXPECT_EQ(spreadOut[2 * i + 1], testing::kUntouched);
  }
}

TEST_P(SynthesisLine, InverseHaarAppliesItDownAColumnAndAlongARow) {
  const LineCase& c = GetParam();
  const std::vector<double> in = LineInput(c);
  const std::vector<double> expected = Expected(c);
  const auto n = static_cast<std::int32_t>(in.size());

  // A column of a one-column plane: the row pass has nothing to pair.
  GuardedPlane column(in.size());
  GuardedPlane columnOut(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) column[i] = in[i];
  InverseHaar(column.span(), columnOut.span(), 1, n, 1, n, 0);
  // A row of a one-row plane: the column pass has nothing to pair.
  GuardedPlane row(in.size());
  GuardedPlane rowOut(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) row[i] = in[i];
  InverseHaar(row.span(), rowOut.span(), n, 1, n, 1, 0);

  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(Bits(columnOut[i]), Bits(expected[i])) << "column sample " << i;
    EXPECT_EQ(Bits(rowOut[i]), Bits(expected[i])) << "row sample " << i;
    EXPECT_EQ(Bits(column[i]), Bits(in[i])) << "levels 0 leaves the source alone";
  }
  EXPECT_TRUE(column.GuardsIntact() && columnOut.GuardsIntact());
  EXPECT_TRUE(row.GuardsIntact() && rowOut.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Cases, SynthesisLine, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return info.param.name; });

// The steps the way they are described, one recursion level per call, with
// separate intermediate and output planes of stride x rows samples and a
// final copy; the unpaired last column or row of a step passes through.
void ReferenceInverse(std::vector<double>& source, std::vector<double>& destination, std::int32_t w,
                      std::int32_t h, std::int32_t s, std::int32_t r, std::int32_t n) {
  if (n > 0) ReferenceInverse(source, source, w / 2, h / 2, s, r, n - 1);
  std::vector<double> t(static_cast<std::size_t>(s) * r, std::nan("1"));
  std::vector<double> o(static_cast<std::size_t>(s) * r, std::nan("2"));
  for (std::int32_t x = 0; x < w; ++x) transform::SynthesiseLine(&source[x], s, &t[x], s, h);
  for (std::int32_t y = 0; y < h; ++y)
    transform::SynthesiseLine(&t[std::size_t(y) * s], 1, &o[std::size_t(y) * s], 1, w);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      destination[std::size_t(y) * s + x] = o[std::size_t(y) * s + x];
}

// Coefficients with many exact zeros and repeated low values, so that the
// edge-aware rule fires often, in both halves and both passes.
std::vector<double> QuantisedLooking(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(-3, 3);
  std::vector<double> v(count);
  for (double& x : v) {
    const int p = pick(rng);
    x = p <= 0 ? (p == -3 ? -0.0 : 0.0) : 20.0 * p + 0.5;
  }
  return v;
}

struct Shape {
  std::int32_t w, h, s, r, n;
};

TEST(InverseHaar, MatchesTheStepByStepDescription) {
  for (const Shape& sh :
       {Shape{8, 8, 8, 8, 2}, Shape{12, 10, 12, 10, 1}, Shape{13, 11, 16, 12, 2},
        Shape{24, 6, 24, 6, 3}, Shape{7, 19, 9, 20, 2}, Shape{16, 16, 16, 16, 3}}) {
    const std::size_t size = std::size_t(sh.s) * sh.r;
    const std::vector<double> coefficients = QuantisedLooking(size, sh.w * 100 + sh.h);
    std::vector<double> refSource = coefficients;
    std::vector<double> refOut(size, testing::kUntouched);
    ReferenceInverse(refSource, refOut, sh.w, sh.h, sh.s, sh.r, sh.n);

    GuardedPlane source(size), out(size);
    for (std::size_t i = 0; i < size; ++i) source[i] = coefficients[i];
    InverseHaar(source.span(), out.span(), sh.w, sh.h, sh.s, sh.r, sh.n);
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(Bits(out[i]), Bits(refOut[i])) << sh.w << "x" << sh.h << " element " << i;
      ASSERT_EQ(Bits(source[i]), Bits(refSource[i])) << sh.w << "x" << sh.h << " source " << i;
    }
    EXPECT_TRUE(source.GuardsIntact() && out.GuardsIntact());

    // In place gives the same.
    GuardedPlane inPlace(size);
    for (std::size_t i = 0; i < size; ++i) inPlace[i] = coefficients[i];
    InverseHaar(inPlace.span(), inPlace.span(), sh.w, sh.h, sh.s, sh.r, sh.n);
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t x = i % sh.s, y = i / sh.s;
      const bool inRegion = x < std::size_t(sh.w) && y < std::size_t(sh.h);
      ASSERT_EQ(Bits(inPlace[i]), Bits(inRegion ? refOut[i] : coefficients[i])) << i;
    }
  }
}

TEST(InverseHaar, SourceContractAndUntouchedOutsideTheRegion) {
  const std::int32_t w = 12, h = 10, s = 15, r = 13;
  const std::size_t size = std::size_t(s) * r;
  const std::vector<double> coefficients = QuantisedLooking(size, 7);
  for (std::int32_t n : {0, 1, 2}) {
    GuardedPlane source(size), out(size);
    for (std::size_t i = 0; i < size; ++i) source[i] = coefficients[i];
    InverseHaar(source.span(), out.span(), w, h, s, r, n);

    // The quarter region holds what the next-coarser call rebuilds.
    GuardedPlane quarter(size), quarterOut(size);
    for (std::size_t i = 0; i < size; ++i) quarter[i] = coefficients[i];
    if (n > 0) InverseHaar(quarter.span(), quarterOut.span(), w / 2, h / 2, s, r, n - 1);

    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t x = i % s, y = i / s;
      if (x >= std::size_t(w) || y >= std::size_t(h)) {
        EXPECT_EQ(out[i], testing::kUntouched) << "destination outside the region, " << i;
      }
      const bool inQuarter = n > 0 && x < std::size_t(w / 2) && y < std::size_t(h / 2);
      EXPECT_EQ(Bits(source[i]), Bits(inQuarter ? quarterOut[i] : coefficients[i]))
          << "levels " << n << " source element " << i;
    }
    EXPECT_TRUE(source.GuardsIntact() && out.GuardsIntact());
  }
}

TEST(InverseHaar, ThinPlanesStayInsideThePlane) {
  // One row, one column and a single sample, planes sized exactly: the
  // direction without pairs is left as it is at every step.
  for (const Shape& sh : {Shape{8, 1, 8, 1, 3}, Shape{1, 8, 1, 8, 3}, Shape{1, 1, 1, 1, 2},
                          Shape{6, 1, 6, 1, 0}, Shape{3, 2, 3, 2, 4}}) {
    const std::size_t size = std::size_t(sh.s) * sh.r;
    const std::vector<double> coefficients = QuantisedLooking(size, 3);
    std::vector<double> refSource = coefficients;
    std::vector<double> refOut(size);
    ReferenceInverse(refSource, refOut, sh.w, sh.h, sh.s, sh.r, sh.n);
    GuardedPlane source(size), out(size);
    for (std::size_t i = 0; i < size; ++i) source[i] = coefficients[i];
    InverseHaar(source.span(), out.span(), sh.w, sh.h, sh.s, sh.r, sh.n);
    EXPECT_TRUE(source.GuardsIntact() && out.GuardsIntact()) << sh.w << "x" << sh.h;
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(Bits(out[i]), Bits(refOut[i])) << i;
  }
  // An empty region writes nothing.
  GuardedPlane source(16), out(16);
  InverseHaar(source.span(), out.span(), 0, 4, 4, 4, 1);
  InverseHaar(source.span(), out.span(), 4, 0, 4, 4, 1);
  InverseHaar(source.span(), out.span(), -4, 4, 4, 4, 1);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], testing::kUntouched);
}

TEST(InverseHaar, LevelsBeyondTheSmallestRegionChangeNothing) {
  const std::int32_t w = 8, h = 8;
  const std::vector<double> coefficients = QuantisedLooking(64, 11);
  auto run = [&](std::int32_t n) {
    std::vector<double> source = coefficients, out(64);
    InverseHaar(source, out, w, h, w, h, n);
    return out;
  };
  const std::vector<double> three = run(2);  // regions 8, 4, 2: the last real step
  for (std::int32_t n : {3, 4, 31, 32, 1000, std::numeric_limits<std::int32_t>::max()}) {
    const std::vector<double> out = run(n);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(Bits(out[i]), Bits(three[i])) << n;
  }
  // Levels of 0 or less mean a single step.
  const std::vector<double> one = run(0);
  for (std::int32_t n : {-1, std::numeric_limits<std::int32_t>::min()}) {
    const std::vector<double> out = run(n);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(Bits(out[i]), Bits(one[i])) << n;
  }
}

TEST(InverseHaar, QuietOnNotANumber) {
  // The edge-aware tests are quiet comparisons: NaN coefficients raise
  // nothing and propagate where they are used.
  std::vector<double> source(36, 0.0), out(36);
  source[0] = std::numeric_limits<double>::quiet_NaN();
  std::feclearexcept(FE_ALL_EXCEPT);
  InverseHaar(source, out, 6, 6, 6, 6, 0);
  EXPECT_FALSE(std::fetestexcept(FE_INVALID));
  EXPECT_TRUE(std::isnan(out[0]));
}

}  // namespace
}  // namespace wave

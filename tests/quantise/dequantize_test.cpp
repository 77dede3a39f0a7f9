// DequantizePlane and DequantizePlanes3. Links the decoding half only.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "quantise/group_membership.hpp"
#include "wave/quantise.hpp"
#include "common/numeric.hpp"

namespace wave {
namespace {

using testing::Bits;
using X = numeric::Ext;

// The reciprocal is rounded to double here, before Times uses it. Together the two helpers round
// twice, which is the exact result the tests demand bit for bit.
double Reciprocal(double s) { return static_cast<double>(X(1) / X(s)); }
double Times(std::int32_t code, double f) { return static_cast<double>(X(code) * X(f)); }

// With levels 0 the element (0, 0) is the approximation and uses table[1]; the other three are
// detail group 0 and use table[0]. So 7 / 0.7 gives 10, and -4, 7 and 2 are divided by 1.75.
TEST(DequantizePlane, TwoByTwoWorkedExample) {
  const std::vector<std::int32_t> codes = {7, -4, 7, 2};
  const double approximationScale = static_cast<double>(X(7) / X(10));
  const std::vector<double> table = {1.75, approximationScale};
  std::vector<double> out(4);
  DequantizePlane(codes, out, 2, 2, 0, table);
  EXPECT_EQ(Bits(out[0]), Bits(10.0));
  EXPECT_EQ(Bits(out[1]), Bits(-2.2857142857142856));
  EXPECT_EQ(Bits(out[2]), Bits(4.0));
  EXPECT_EQ(Bits(out[3]), Bits(1.1428571428571428));
  EXPECT_EQ(Bits(out[1]), Bits(Times(-4, Reciprocal(1.75))));
  EXPECT_EQ(Bits(out[0]), Bits(Times(7, Reciprocal(approximationScale))));
}

TEST(DequantizePlane, MultipliesByTheStoredReciprocal) {
  // code * (1/s) and code / s differ in the last bit now and then; the
  // dequantiser always gives the former.
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> scales(0.01, 300.0);
  std::uniform_int_distribution<std::int32_t> pick(-255, 255);
  int differing = 0;
  for (int i = 0; i < 2000; ++i) {
    const double s = scales(rng);
    const std::int32_t code = pick(rng);
    const std::vector<std::int32_t> codes = {code};
    // A 1 x 1 plane with levels 0 is detail group 0; the approximation is empty.
    const std::vector<double> table = {s, 0.0};
    std::vector<double> out(1);
    DequantizePlane(codes, out, 1, 1, 0, table);
    ASSERT_EQ(Bits(out[0]), Bits(Times(code, Reciprocal(s)))) << s << " " << code;
    // Counts the cases where one rounded division would give another double. If there were none,
    // the loop could not tell the two formulas apart, hence the check after it.
    if (Bits(out[0]) != Bits(static_cast<double>(X(code) / X(s)))) ++differing;
  }
  EXPECT_GT(differing, 0);
}

TEST(DequantizePlane, EachGroupWithItsOwnFactorAndScaleZeroGivesZeros) {
  struct Shape {
    std::uint32_t w, h;
    std::int32_t n;
  };
  for (const Shape sh :
       {Shape{16, 16, 2}, Shape{13, 7, 1}, Shape{8, 8, 40}, Shape{5, 1, 0}, Shape{6, 6, -1}}) {
    const std::size_t size = std::size_t(sh.w) * sh.h;
    const std::size_t groups = std::size_t(sh.n + 2);
    std::vector<double> table(groups);
    // Groups 1, 4, 7 and so on get scale zero, with the sign alternating: -0.0 for group 1, 0.0
    // for group 4. The rest get 3 + g, so a factor taken from the wrong group shows.
    for (std::size_t g = 0; g < groups; ++g) table[g] = g % 3 == 1 ? (g % 2 ? -0.0 : 0.0) : 3.0 + g;
    std::vector<std::int32_t> codes(size);
    for (std::size_t i = 0; i < size; ++i) codes[i] = static_cast<std::int32_t>(i % 11) - 5;
    // Two extra elements hold a marker value, to show that nothing is written past width times
    // height.
    std::vector<double> out(size + 2, 4242.0);
    DequantizePlane(codes, out, sh.w, sh.h, sh.n, table);
    for (std::uint32_t y = 0; y < sh.h; ++y)
      for (std::uint32_t x = 0; x < sh.w; ++x) {
        const std::size_t i = y * sh.w + x;
        const double s = table[testing::GroupOf(x, y, sh.w, sh.h, sh.n)];
        // Compared by value and not by bits, so a zero of either sign passes.
        if (s == 0.0) {
          ASSERT_EQ(out[i], 0.0) << i;
        } else {
          ASSERT_EQ(Bits(out[i]), Bits(Times(codes[i], Reciprocal(s)))) << i;
        }
      }
    EXPECT_EQ(out[size], 4242.0);
    EXPECT_EQ(out[size + 1], 4242.0);
  }
}

TEST(DequantizePlanes3, EachPlaneWithItsOwnTable) {
  // The three tables differ, and tb has scale 0 for its detail group, so codes 0, 5 and 7 of b
  // must all come back as 0 while its approximation gives -1 / 0.5 = -2.
  const std::vector<std::int32_t> a = {1, 2, 3, 4}, b = {-1, 0, 5, 7}, c = {255, -255, 0, 1};
  const std::vector<double> ta = {2.0, 4.0}, tb = {0.0, 0.5}, tc = {255.0, 0.1};
  std::vector<double> oa(4), ob(4), oc(4);
  DequantizePlanes3(a, b, c, oa, ob, oc, 2, 2, 0, ta, tb, tc);
  auto one = [](const std::vector<std::int32_t>& codes, const std::vector<double>& table) {
    std::vector<double> out(4);
    DequantizePlane(codes, out, 2, 2, 0, table);
    return out;
  };
  // The single-plane function is the reference. The literal values below keep the test from
  // passing merely because both functions agree on a wrong result.
  EXPECT_EQ(oa, one(a, ta));
  EXPECT_EQ(ob, one(b, tb));
  EXPECT_EQ(oc, one(c, tc));
  EXPECT_EQ(ob, (std::vector<double>{-2.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(oc[1], -1.0);
}

}  // namespace
}  // namespace wave

// ThresholdPlane and CountZeroCodes.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quantise/group_membership.hpp"
#include "wave/quantise.hpp"

namespace wave {
namespace {

using testing::Bits;

std::vector<std::uint64_t> BitsOf(const std::vector<double>& v) {
  std::vector<std::uint64_t> b;
  for (double x : v) b.push_back(Bits(x));
  return b;
}

TEST(ThresholdPlane, WorkedExample) {
  // 4 x 2, levels 0: the approximation is 9 and 0.25 and stays, although
  // 0.25 is below t. 0.5 (equal to t), -0.5 and 0.3 become +0.0.
  std::vector<double> plane = {9, 0.25, 0.5, -1, -0.5, 2, 0, 0.3};
  EXPECT_EQ(ThresholdPlane(plane, 0.5, 4, 2, 0), 3);
  EXPECT_EQ(BitsOf(plane), BitsOf({9, 0.25, 0.0, -1, 0.0, 2, 0, 0.0}));
  // A second run with the same threshold finds nothing left.
  EXPECT_EQ(ThresholdPlane(plane, 0.5, 4, 2, 0), 0);
}

TEST(ThresholdPlane, ThresholdsThatChangeNothing) {
  const std::vector<double> original = {9, 0.25, 0.5, -1, -0.5, 2, -0.0, 0.3};
  for (double t : {0.0, -0.0, -1.0, -1e300}) {
    std::vector<double> plane = original;
    EXPECT_EQ(ThresholdPlane(plane, t, 4, 2, 0), 0) << t;
    EXPECT_EQ(BitsOf(plane), BitsOf(original)) << t;
  }
  // -0.0 is already zero: neither counted nor rewritten. 0.5, -1 (equal to
  // t), -0.5 and 0.3 are.
  std::vector<double> plane = original;
  EXPECT_EQ(ThresholdPlane(plane, 1.0, 4, 2, 0), 4);
  EXPECT_EQ(Bits(plane[6]), Bits(-0.0));
}

TEST(ThresholdPlane, TouchesExactlyTheDetailGroups) {
  struct Shape {
    std::uint32_t w, h;
    std::int32_t n;
  };
  // Includes planes whose approximation is empty (H>>(n+1) or W>>(n+1) is 0,
  // or the shift reaches 32): they are thresholded as a whole.
  for (const Shape sh : {Shape{8, 8, 1}, Shape{13, 7, 2}, Shape{4, 1, 0}, Shape{1, 4, 0},
                         Shape{8, 8, 40}, Shape{6, 5, 31}}) {
    const std::size_t size = std::size_t(sh.w) * sh.h;
    std::vector<double> plane(size + 3, 0.1);
    const std::int32_t changed = ThresholdPlane(plane, 0.2, sh.w, sh.h, sh.n);
    std::int32_t details = 0;
    for (std::uint32_t y = 0; y < sh.h; ++y)
      for (std::uint32_t x = 0; x < sh.w; ++x) {
        const bool approximation = testing::GroupOf(x, y, sh.w, sh.h, sh.n) == sh.n + 1;
        details += approximation ? 0 : 1;
        EXPECT_EQ(plane[y * sh.w + x], approximation ? 0.1 : 0.0) << x << "," << y;
      }
    EXPECT_EQ(changed, details);
    for (std::size_t i = size; i < size + 3; ++i) EXPECT_EQ(plane[i], 0.1);
  }
  // Negative levels: the approximation is the whole plane.
  std::vector<double> plane(16, 0.1);
  EXPECT_EQ(ThresholdPlane(plane, 1.0, 4, 4, -1), 0);
  EXPECT_EQ(ThresholdPlane(plane, 1.0, 4, 4, -7), 0);
  EXPECT_EQ(plane, std::vector<double>(16, 0.1));
}

TEST(CountZeroCodes, CountsTheFirstWidthTimesHeightCodes) {
  EXPECT_EQ(CountZeroCodes(std::vector<std::int32_t>{7, -4, 7, 2}, 2, 2), 0);
  EXPECT_EQ(CountZeroCodes(std::vector<std::int32_t>(35, 0), 7, 5), 35);
  const std::vector<std::int32_t> mixed = {0, 1, 0, -1, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(CountZeroCodes(mixed, 4, 2), 5);  // the last two are not counted
  EXPECT_EQ(CountZeroCodes(mixed, 0, 2), 0);
  EXPECT_EQ(CountZeroCodes(mixed, 5, 0), 0);
}

}  // namespace
}  // namespace wave

// YuvToRgbPlanes and its colour row kernel. Links the decoding half only.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "transform/colour_rows.hpp"
#include "transform/plane_testing.hpp"
#include "wave/transform.hpp"
#include "common/numeric.hpp"

namespace wave {
namespace {

using testing::Bits;
using testing::GuardedPlane;
using X = numeric::Ext;

// R, B from Y, U, V; G from the stored R and B.
struct Rgb {
  double r, g, b;
};
Rgb Expected(double y, double u, double v) {
  const double r = static_cast<double>(X(y) + X(v) * numeric::kRFromV);
  const double b = static_cast<double>(X(y) + X(u) * numeric::kBFromU);
  const double g = static_cast<double>(((X(y) - X(r) * numeric::kYFromR) - X(b) * numeric::kYFromB) * numeric::kGFromRest);
  return {r, g, b};
}

TEST(YuvToRgbRow, GreenComesFromTheStoredRedAndBlue) {
  const std::vector<double> y = testing::RandomSamples(4000, 1, 0, 255);
  const std::vector<double> u = testing::RandomSamples(4000, 2, -120, 120);
  const std::vector<double> v = testing::RandomSamples(4000, 3, -150, 150);
  std::vector<double> r(4000), g(4000), b(4000);
  transform::YuvToRgbRow(y.data(), u.data(), v.data(), r.data(), g.data(), b.data(), 4000);
  int unstoredWouldDiffer = 0;
  for (std::size_t i = 0; i < 4000; ++i) {
    const Rgb e = Expected(y[i], u[i], v[i]);
    ASSERT_EQ(Bits(r[i]), Bits(e.r)) << i;
    ASSERT_EQ(Bits(b[i]), Bits(e.b)) << i;
    ASSERT_EQ(Bits(g[i]), Bits(e.g)) << i;
    // G from the extended R and B would differ now and then: the check
    // above tells the two apart.
    const X rx = X(y[i]) + X(v[i]) * numeric::kRFromV, bx = X(y[i]) + X(u[i]) * numeric::kBFromU;
    if (Bits(static_cast<double>(((X(y[i]) - rx * numeric::kYFromR) - bx * numeric::kYFromB) * numeric::kGFromRest)) != Bits(e.g))
      ++unstoredWouldDiffer;
  }
  EXPECT_GT(unstoredWouldDiffer, 0);
}

TEST(YuvToRgbPlanes, ConstantApproximationGivesTheWorkedColour) {
  // Only approximation samples are non-zero: Y 100 * 2^(n+1), V 10 * 2^(n+1).
  const std::int32_t w = 8, h = 8, n = 1;
  const std::size_t size = 64;
  GuardedPlane y(size, 0.0), u(size, 0.0), v(size, 0.0);
  for (std::int32_t row = 0; row < (h >> (n + 1)); ++row)
    for (std::int32_t col = 0; col < (w >> (n + 1)); ++col) {
      y[std::size_t(row) * w + col] = 100.0 * 4;
      v[std::size_t(row) * w + col] = 10.0 * 4;
    }
  // The same rebuilt through InverseHaar alone, to check bit for bit.
  std::vector<double> yCopy(y.span().begin(), y.span().end()), ySamples(size);
  std::vector<double> vCopy(v.span().begin(), v.span().end()), vSamples(size);
  InverseHaar(yCopy, ySamples, w, h, w, h, n);
  InverseHaar(vCopy, vSamples, w, h, w, h, n);

  GuardedPlane r(size), g(size), b(size);
  YuvToRgbPlanes(y.span(), u.span(), v.span(), r.span(), g.span(), b.span(), w, h, w, h, n);
  const double gWorked = (100 - 0.3 * 111.40251 - 11) * 1.694915;
  for (std::size_t i = 0; i < size; ++i) {
    EXPECT_NEAR(r[i], 111.40251, 1e-12) << i;
    EXPECT_NEAR(b[i], 100.0, 1e-12) << i;
    EXPECT_NEAR(g[i], gWorked, 1e-12) << i;
    const Rgb e = Expected(ySamples[i], 0.0, vSamples[i]);
    EXPECT_EQ(Bits(r[i]), Bits(e.r)) << i;
    EXPECT_EQ(Bits(g[i]), Bits(e.g)) << i;
    EXPECT_EQ(Bits(b[i]), Bits(e.b)) << i;
  }
  EXPECT_NEAR(gWorked, 94.2021, 1e-4);
  EXPECT_TRUE(r.GuardsIntact() && g.GuardsIntact() && b.GuardsIntact());
}

TEST(YuvToRgbPlanes, WholePlanesWrittenInputsConsumedOnlyInTheirQuarter) {
  // A region smaller than the plane: outside it, R = G = B = 0 (converted
  // from cleared scratch), and every element is written.
  const std::int32_t w = 10, h = 6, s = 13, rows = 9, n = 1;
  const std::size_t size = std::size_t(s) * rows;
  const std::vector<double> yIn = testing::RandomSamples(size, 4, 0, 500);
  const std::vector<double> uIn = testing::RandomSamples(size, 5, -50, 50);
  const std::vector<double> vIn = testing::RandomSamples(size, 6, -50, 50);
  GuardedPlane y(size), u(size), v(size), r(size, 777.0), g(size, 777.0), b(size, 777.0);
  for (std::size_t i = 0; i < size; ++i) {
    y[i] = yIn[i];
    u[i] = uIn[i];
    v[i] = vIn[i];
  }
  YuvToRgbPlanes(y.span(), u.span(), v.span(), r.span(), g.span(), b.span(), w, h, s, rows, n);

  // The reference: InverseHaar per channel, then the row kernel per element.
  std::vector<double> ys = yIn, us = uIn, vs = vIn;
  std::vector<double> yo(size, 0.0), uo(size, 0.0), vo(size, 0.0);
  InverseHaar(ys, yo, w, h, s, rows, n);
  InverseHaar(us, uo, w, h, s, rows, n);
  InverseHaar(vs, vo, w, h, s, rows, n);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t x = i % s, row = i / s;
    const bool inRegion = x < std::size_t(w) && row < std::size_t(h);
    const Rgb e = inRegion ? Expected(yo[i], uo[i], vo[i]) : Rgb{0.0, 0.0, 0.0};
    ASSERT_EQ(Bits(r[i]), Bits(e.r)) << i;
    ASSERT_EQ(Bits(g[i]), Bits(e.g)) << i;
    ASSERT_EQ(Bits(b[i]), Bits(e.b)) << i;
    // The inputs change exactly where the source of InverseHaar does.
    ASSERT_EQ(Bits(y[i]), Bits(ys[i])) << i;
    ASSERT_EQ(Bits(u[i]), Bits(us[i])) << i;
    ASSERT_EQ(Bits(v[i]), Bits(vs[i])) << i;
    const bool inQuarter = x < std::size_t(w / 2) && row < std::size_t(h / 2);
    if (!inQuarter) {
      ASSERT_EQ(Bits(y[i]), Bits(yIn[i])) << i;
    }
  }
  EXPECT_TRUE(r.GuardsIntact() && g.GuardsIntact() && b.GuardsIntact());
  EXPECT_TRUE(y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact());
}

TEST(YuvToRgbPlanes, OvershootPassesUnclamped) {
  std::vector<double> y(4, 0.0), u(4, 0.0), v(4, 0.0), r(4), g(4), b(4);
  y[0] = 2 * 400.0;  // 2x2, levels 0: the approximation rebuilds to ~400
  u[0] = 2 * -300.0;
  YuvToRgbPlanes(y, u, v, r, g, b, 2, 2, 2, 2, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(r[i], 400.0, 1e-9);
    EXPECT_NEAR(b[i], 400.0 - 300.0 * 2.028398, 1e-9);
    EXPECT_GT(g[i], 255.0);
  }
}

}  // namespace
}  // namespace wave

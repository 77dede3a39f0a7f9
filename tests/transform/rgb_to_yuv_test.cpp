// RgbToYuvPlanes and its colour row kernel; the colour round trip.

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

struct Yuv {
  double y, u, v;
};
// U and V from the stored Y.
Yuv Expected(double r, double g, double b) {
  // Y is cast to double here, before U and V are taken from it, since a Y kept in X could change
  // their last bit. For pure red, Y = 0.3 * 255 = 76.5, U = (0 - 76.5) * 0.493 = -37.7145 and V =
  // (255 - 76.5) * 0.877 = 156.5445.
  const double y = static_cast<double>((X(r) * numeric::kYFromR + X(g) * numeric::kYFromG) + X(b) * numeric::kYFromB);
  return {y, static_cast<double>((X(b) - X(y)) * numeric::kUScale),
          static_cast<double>((X(r) - X(y)) * numeric::kVScale)};
}

// One red pixel is checked bit for bit against Expected and also against decimal values, because
// Expected shares its constants with the header and could not reveal a wrong one.
TEST(RgbToYuvRow, PureRedAndTheStoredLuminance) {
  const double r[] = {255.0}, g[] = {0.0}, b[] = {0.0};
  double y[1], u[1], v[1];
  transform::RgbToYuvRow(r, g, b, y, u, v, 1);
  const Yuv e = Expected(255, 0, 0);
  EXPECT_EQ(Bits(y[0]), Bits(e.y));
  EXPECT_EQ(Bits(u[0]), Bits(e.u));
  EXPECT_EQ(Bits(v[0]), Bits(e.v));
  EXPECT_NEAR(y[0], 76.5, 1e-13);
  EXPECT_NEAR(u[0], -37.7145, 1e-13);
  EXPECT_NEAR(v[0], 156.5445, 1e-13);

  // The channels need different seeds: a shared one would give r = g = b, a grey pixel with U and
  // V near zero.
  const std::vector<double> rs = testing::RandomSamples(4000, 1),
                            gs = testing::RandomSamples(4000, 2),
                            bs = testing::RandomSamples(4000, 3);
  std::vector<double> ys(4000), us(4000), vs(4000);
  transform::RgbToYuvRow(rs.data(), gs.data(), bs.data(), ys.data(), us.data(), vs.data(), 4000);
  int unstoredWouldDiffer = 0;
  for (std::size_t i = 0; i < 4000; ++i) {
    const Yuv x = Expected(rs[i], gs[i], bs[i]);
    ASSERT_EQ(Bits(ys[i]), Bits(x.y)) << i;
    ASSERT_EQ(Bits(us[i]), Bits(x.u)) << i;
    ASSERT_EQ(Bits(vs[i]), Bits(x.v)) << i;
    // The same Y, left unrounded in X. Counting the pixels where it leads to another U proves that
    // these samples can tell a kernel that rounds Y first from one that does not.
    const X yx = (X(rs[i]) * numeric::kYFromR + X(gs[i]) * numeric::kYFromG) + X(bs[i]) * numeric::kYFromB;
    if (Bits(static_cast<double>((X(bs[i]) - yx) * numeric::kUScale)) != Bits(x.u)) ++unstoredWouldDiffer;
  }
  EXPECT_GT(unstoredWouldDiffer, 0);
}

TEST(RgbToYuvPlanes, PureRedAndGreyRegions) {
  // Stride 11 and 10 rows exceed the 8 x 8 region, so each plane has cells right of and below the
  // region that must keep their fill value.
  const std::uint32_t w = 8, h = 8, s = 11, rows = 10, n = 1;
  const std::size_t size = std::size_t(s) * rows;
  struct Case {
    double r, g, b;
  };
  for (const Case c : {Case{255, 0, 0}, Case{128, 128, 128}, Case{7.5, 7.5, 7.5}}) {
    const std::vector<double> red(size, c.r), green(size, c.g), blue(size, c.b);
    GuardedPlane y(size), u(size), v(size);
    RgbToYuvPlanes(red, green, blue, y.span(), u.span(), v.span(), w, h, s, rows, n);
    const Yuv e = Expected(c.r, c.g, c.b);
    const bool grey = c.r == c.g && c.g == c.b;
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t x = i % s, row = i / s;
      if (x >= w || row >= h) {
        ASSERT_EQ(y[i], testing::kUntouched) << i;
        ASSERT_EQ(u[i], testing::kUntouched) << i;
        ASSERT_EQ(v[i], testing::kUntouched) << i;
      } else if (x < (w >> (n + 1)) && row < (h >> (n + 1))) {
        // With n = 1 the approximation is the corner of 8 >> 2 = 2 by 2 cells. Each of the n + 1 =
        // 2 steps doubles a constant, hence the factor 4: red gives Y = 76.5 * 4 = 306.
        EXPECT_NEAR(y[i], e.y * 4, 1e-12) << i;
        EXPECT_NEAR(u[i], e.u * 4, 1e-12) << i;
        EXPECT_NEAR(v[i], e.v * 4, 1e-12) << i;
        if (grey) {
          EXPECT_NEAR(y[i], c.r * 4, 1e-12);
          EXPECT_NEAR(u[i], 0.0, 1e-12);
          EXPECT_NEAR(v[i], 0.0, 1e-12);
        }
      } else {
        // Detail cells hold differences of equal samples, which cancel exactly, so no tolerance is
        // needed.
        EXPECT_EQ(y[i], 0.0) << i;
        EXPECT_EQ(u[i], 0.0) << i;
        EXPECT_EQ(v[i], 0.0) << i;
      }
    }
    EXPECT_TRUE(y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact());
  }
}

TEST(RgbToYuvPlanes, IsTheRowKernelThenForwardHaarPerChannel) {
  // The region fills the plane, so the reference can convert all 120 elements as a single row.
  // Halving passes through odd sizes: 12, 6, 3 columns and 10, 5, 2 rows.
  const std::uint32_t w = 12, h = 10, s = 12, rows = 10, n = 2;
  const std::size_t size = std::size_t(s) * rows;
  const std::vector<double> r = testing::RandomSamples(size, 4),
                            g = testing::RandomSamples(size, 5),
                            b = testing::RandomSamples(size, 6);
  std::vector<double> y(size), u(size), v(size);
  RgbToYuvPlanes(r, g, b, y, u, v, w, h, s, rows, n);
  std::vector<double> ys(size), us(size), vs(size), yo(size), uo(size), vo(size);
  transform::RgbToYuvRow(r.data(), g.data(), b.data(), ys.data(), us.data(), vs.data(), size);
  ForwardHaar(ys, yo, w, h, s, rows, n);
  ForwardHaar(us, uo, w, h, s, rows, n);
  ForwardHaar(vs, vo, w, h, s, rows, n);
  for (std::size_t i = 0; i < size; ++i) {
    ASSERT_EQ(Bits(y[i]), Bits(yo[i])) << i;
    ASSERT_EQ(Bits(u[i]), Bits(uo[i])) << i;
    ASSERT_EQ(Bits(v[i]), Bits(vo[i])) << i;
  }
}

TEST(ColourRoundTrip, RandomSamplesComeBackWithinTheConstantsRounding) {
  const std::uint32_t w = 16, h = 16, n = 2;
  const std::size_t size = w * h;
  const std::vector<double> r = testing::RandomSamples(size, 7),
                            g = testing::RandomSamples(size, 8),
                            b = testing::RandomSamples(size, 9);
  std::vector<double> y(size), u(size), v(size), r2(size), g2(size), b2(size);
  RgbToYuvPlanes(r, g, b, y, u, v, w, h, w, h, n);
  YuvToRgbPlanes(y, u, v, r2, g2, b2, w, h, w, h, n);
  // The tolerance covers the rounded decimal constants, not just double rounding: 0.877 * 1.140251
  // is about 1.000000127, which puts red off by up to 178.5 * 1.27e-7, about 2.3e-5.
  for (std::size_t i = 0; i < size; ++i) {
    EXPECT_NEAR(r2[i], r[i], 1e-4) << i;
    EXPECT_NEAR(g2[i], g[i], 1e-4) << i;
    EXPECT_NEAR(b2[i], b[i], 1e-4) << i;
  }
}

}  // namespace
}  // namespace wave

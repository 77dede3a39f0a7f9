// The encoding half's fast kernels against the scalar references, bit for
// bit (see decode_kernels_test.cpp); the analysis of row pairs has its own
// tests (analysis_rows_test.cpp, analysis_keep_test.cpp), and whole encodes
// in whole_image_test.cpp cover the tables with the rest.
#include <gtest/gtest.h>

#include <cfenv>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/numeric.hpp"
#include "common/program_traps.hpp"
#include "simd/kernel_inputs.hpp"
#include "simd/kernel_sets.hpp"
#include "kernels/encode_kernels.hpp"
#include "common/extended_testing.hpp"

namespace wave::testing {
namespace {

using kernels::EncodeKernels;

constexpr double kSentinel = -98765.4321;

class EncodeKernelsTest : public ::testing::TestWithParam<CpuSet> {
 protected:
  void SetUp() override {
    WAVE_SKIP_UNLESS_RUNS(GetParam());
  }
  const EncodeKernels& fast() const { return kernels::EncodeKernelsOf(GetParam()); }
  const EncodeKernels& reference() const { return kernels::EncodeKernelsOf(CpuSet::Reference); }
  numeric::ScopedExtendedPrecision precision_;
};

bool Same(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return false;
  return true;
}

using numeric::Ext;

// Whether the set has forward colour kernels of its own.
bool HasColourKernels(CpuSet set) { return set != CpuSet::Reference; }

// Whether an extended value lies within `within` units of its last place
// of a midpoint between two doubles: the 11 bits below a double's 53 are
// then 10000000000 give or take `within`, and rounding it to a double
// parts from rounding the exact value it approximates.
bool NearMidpoint(Ext v, int within) {
  return std::abs(testing::BitsBelowDouble(v) - 0x400) <= within;
}

// Y's extended value before it is stored, and Y rounded once from its exact
// value.
Ext LumaExtended(double r, double g, double b) {
  return (r * numeric::kYFromR + g * numeric::kYFromG) + b * numeric::kYFromB;
}
testing::Binary128 Quad(Ext v) { return testing::ToQuad(v); }
double LumaOnce(double r, double g, double b) {
  return static_cast<double>(Quad(r) * Quad(numeric::kYFromR) + Quad(g) * Quad(numeric::kYFromG) +
                             Quad(b) * Quad(numeric::kYFromB));
}

double Channel(KernelInputs& in, int kind) {
  switch (kind) {
    case 0: return in.Below(256);  // the pixels of a picture
    case 1: return std::uniform_real_distribution<double>(0.0, 255.0)(in.rng());
    case 2: return in.Below(8) == 0 ? in.Repeating() : in.Typical();
    default: return in.Below(4) == 0 ? in.AnyDouble() : in.Below(256);
  }
}

// The one-channel colour kernel gives each of the three outputs alone, with
// a slot after the end left untouched.
template <typename Kernels>
void ExpectChannelsMatch(const Kernels& k, const std::vector<double>& r,
                         const std::vector<double>& g, const std::vector<double>& b,
                         std::array<const std::vector<double>*, 3> want) {
  const std::size_t count = r.size();
  for (int c = 0; c < 3; ++c) {
    std::vector<double> got(count + 1, kSentinel);
    k.rgbToChannelRow(r.data(), g.data(), b.data(), got.data(), count, c);
    EXPECT_EQ(got[count], kSentinel) << "channel " << c;
    got.resize(count);
    std::vector<double> expected(want[c]->begin(), want[c]->begin() + static_cast<long>(count));
    ASSERT_TRUE(Same(expected, got)) << "channel " << c << ", count " << count;
  }
}

TEST_P(EncodeKernelsTest, ColourMatchesReference) {
  if (!HasColourKernels(GetParam())) GTEST_SKIP() << "the set runs the reference kernels";
  const EncodeKernels& k = fast();
  KernelInputs in(23);
  long values = 0;
  for (int round = 0; round < 2000; ++round) {
    const int kind = round % 4;
    const std::size_t count =
        round < 41 * 4 ? static_cast<std::size_t>(round / 4) : 600 + in.Below(900);
    std::vector<double> r(count), g(count), b(count);
    for (std::size_t i = 0; i < count; ++i) {
      r[i] = Channel(in, kind);
      g[i] = Channel(in, kind);
      b[i] = Channel(in, kind);
      if (in.Below(16) == 0) g[i] = b[i] = r[i];  // grey
      if (in.Below(32) == 0) r[i] = g[i] = b[i] = in.Below(2) ? 0.0 : -0.0;  // black
    }
    std::vector<double> wantY(count + 1, kSentinel), wantU = wantY, wantV = wantY;
    std::vector<double> gotY = wantY, gotU = wantY, gotV = wantY;
    reference().rgbToYuvRow(r.data(), g.data(), b.data(), wantY.data(), wantU.data(),
                            wantV.data(), count);
    k.rgbToYuvRow(r.data(), g.data(), b.data(), gotY.data(), gotU.data(), gotV.data(), count);
    ASSERT_TRUE(Same(wantY, gotY) && Same(wantU, gotU) && Same(wantV, gotV))
        << "kind " << kind << ", count " << count;
    ExpectChannelsMatch(k, r, g, b, {&wantY, &wantU, &wantV});
    ExpectChannelsMatch(reference(), r, g, b, {&wantY, &wantU, &wantV});
    if (round % 9 == 0) {  // outputs over the inputs
      std::vector<double> y = r, u = g, v = b;
      k.rgbToYuvRow(y.data(), u.data(), v.data(), y.data(), u.data(), v.data(), count);
      for (auto* w : {&wantY, &wantU, &wantV}) w->resize(count);
      ASSERT_TRUE(Same(wantY, y) && Same(wantU, u) && Same(wantV, v)) << "in place " << count;
    }
    values += static_cast<long>(3 * count);
  }
  EXPECT_GT(values, 3'000'000);
}

// Pixels whose Y, U or V lies next to a midpoint between doubles, found
// among random pixels of integer and fractional samples.
TEST_P(EncodeKernelsTest, ColourNearMidpointsNeedsTheFallback) {
  if (!HasColourKernels(GetParam())) GTEST_SKIP() << "the set runs the reference kernels";
  const EncodeKernels& k = fast();
  KernelInputs in(24);
  std::vector<double> r, g, b;
  int nearY = 0;
  while (r.size() < 30000) {
    const int kind = in.Below(2);
    const double rr = Channel(in, kind), gg = Channel(in, kind), bb = Channel(in, kind);
    const Ext y = LumaExtended(rr, gg, bb);
    const double stored = numeric::Store(y);
    const bool lumaNear = NearMidpoint(y, 3);
    if (!lumaNear && !NearMidpoint((bb - Ext(stored)) * numeric::kUScale, 3) &&
        !NearMidpoint((rr - Ext(stored)) * numeric::kVScale, 3))
      continue;
    nearY += lumaNear;
    r.push_back(rr);
    g.push_back(gg);
    b.push_back(bb);
  }
  const std::size_t count = r.size();
  std::vector<double> wantY(count), wantU(count), wantV(count), gotY(count), gotU(count),
      gotV(count);
  reference().rgbToYuvRow(r.data(), g.data(), b.data(), wantY.data(), wantU.data(), wantV.data(),
                          count);
  k.rgbToYuvRow(r.data(), g.data(), b.data(), gotY.data(), gotU.data(), gotV.data(), count);
  EXPECT_TRUE(Same(wantY, gotY) && Same(wantU, gotU) && Same(wantV, gotV));
  ExpectChannelsMatch(k, r, g, b, {&wantY, &wantU, &wantV});
  int roundedOnceDiffers = 0;
  for (std::size_t i = 0; i < count; ++i) {
    roundedOnceDiffers += !SameBits(LumaOnce(r[i], g[i], b[i]), wantY[i]);
    const testing::Binary128 y = wantY[i];
    roundedOnceDiffers += !SameBits(
        static_cast<double>((Quad(b[i]) - y) * Quad(numeric::kUScale)), wantU[i]);
    roundedOnceDiffers += !SameBits(
        static_cast<double>((Quad(r[i]) - y) * Quad(numeric::kVScale)), wantV[i]);
  }
  EXPECT_GT(nearY, 1000);
  EXPECT_GT(roundedOnceDiffers, 500);
}

// With the programs' traps on, huge finite samples (whose differences
// overflow a double but not the x87's range) must not trap in the colour
// kernels. (The analysis of row pairs has its own such test.)
TEST_P(EncodeKernelsTest, HugeSamplesTrapNoMoreThanTheReference) {
  if (!HasColourKernels(GetParam())) GTEST_SKIP() << "the set runs the reference kernels";
  const EncodeKernels& k = fast();
  const double big = 1.2e308;
  std::vector<double> a(24, 1e308), b(24, 1e308);
  a[3] = big;
  b[5] = -big;
  b[9] = -1e308;
  b[17] = -1e-320;
  std::vector<double> y(24), u(24), v(24), wantY(24), wantU(24), wantV(24);
  reference().rgbToYuvRow(a.data(), b.data(), a.data(), wantY.data(), wantU.data(), wantV.data(),
                          24);
  WithProgramTraps([&] {
    k.rgbToYuvRow(a.data(), b.data(), a.data(), y.data(), u.data(), v.data(), 24);
  });
  EXPECT_TRUE(Same(wantY, y) && Same(wantU, u) && Same(wantV, v));
}

TEST_P(EncodeKernelsTest, QuantiserRowsMatchReference) {
  KernelInputs in(13);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 1200;
    double scale = round % 8 == 7 ? in.AnyDouble() : 255.0 / (1.0 + in.Below(5000) / 3.0);
    if (scale != scale) scale = 1.0;  // a NaN scale is never chosen
    std::vector<double> c(count);
    for (double& v : c) {
      const int r = in.Below(12);
      if (r < 3) {
        v = 0.0;
      } else if (r < 6) {  // products next to a half-integer
        const double target = (in.Below(511) - 255) + 0.5;
        v = static_cast<double>(static_cast<numeric::Ext>(target) / scale);
        for (int s = in.Below(5) - 2; s != 0; s += s > 0 ? -1 : 1)
          v = std::nextafter(v, s > 0 ? 1e300 : -1e300);
      } else if (r < 11) {
        v = in.Typical();
      } else {
        v = in.AnyDouble();
      }
    }
    std::vector<std::int32_t> want(count, -7), got(count, -7);
    reference().quantizeRow(c.data(), want.data(), count, scale);
    fast().quantizeRow(c.data(), got.data(), count, scale);
    ASSERT_EQ(want, got) << "scale " << scale << " round " << round;

    // Extremes start from the sentinels or from values met earlier.
    for (double start : {1e8, 0.0, -0.0}) {
      for (double& v : c)
        if (v != v) v = 1.0;  // a NaN coefficient stops the encoder with a trap
      if (round % 5 == 0)
        for (double& v : c) v = in.Below(2) ? 0.0 : -0.0;
      if (round % 5 == 1)  // zeros of both signs among values of one sign
        for (double& v : c) v = in.Below(3) == 0 ? (in.Below(2) ? 0.0 : -0.0) : std::fabs(v);
      if (round % 10 == 3)
        for (double& v : c) v = -v;
      double wlo = start, whi = -start, glo = start, ghi = -start;
      reference().scanExtremesRow(c.data(), count, wlo, whi);
      fast().scanExtremesRow(c.data(), count, glo, ghi);
      ASSERT_TRUE(SameBits(wlo, glo) && SameBits(whi, ghi)) << "extremes, round " << round;
    }
  }
}

TEST_P(EncodeKernelsTest, ThresholdRowMatchesReference) {
  KernelInputs in(14);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 1100;
    std::vector<double> c(count);
    for (double& v : c) v = in.Below(15) == 0 ? in.AnyDouble() : in.Below(3) == 0 ? in.Repeating() : in.Typical() / 20;
    for (double& v : c)
      if (v != v) v = 0.5;  // a NaN coefficient stops the encoder with a trap
    const double threshold = round % 9 == 0 ? in.AnyDouble() : in.Below(3) == 0 ? 0.5 : in.Below(100) / 7.0;
    if (threshold != threshold) continue;
    std::vector<double> want = c, got = c;
    const std::uint64_t wantCount = reference().thresholdRow(want.data(), count, threshold);
    const std::uint64_t gotCount = fast().thresholdRow(got.data(), count, threshold);
    ASSERT_EQ(wantCount, gotCount) << "round " << round;
    ASSERT_TRUE(Same(want, got)) << "round " << round;
  }
}

// KeepRow's results, from the plain kernels it stands for: ThresholdRow on a
// copy (when the threshold is above 0), ScanExtremesRow, and the non-zero
// results with their places.
struct KeptRow {
  std::vector<std::uint32_t> at;
  std::vector<double> value;
  double lo, hi;
};

KeptRow ThresholdScanAndKeep(std::vector<double> row, double threshold, double lo, double hi,
                             std::uint32_t firstAt) {
  const EncodeKernels& plain = kernels::EncodeKernelsOf(CpuSet::Reference);
  if (threshold > 0) plain.thresholdRow(row.data(), row.size(), threshold);
  plain.scanExtremesRow(row.data(), row.size(), lo, hi);
  KeptRow kept{{}, {}, lo, hi};
  for (std::size_t x = 0; x < row.size(); ++x) {
    if (row[x] == 0.0) continue;
    kept.at.push_back(firstAt + static_cast<std::uint32_t>(x));
    kept.value.push_back(row[x]);
  }
  return kept;
}

KeptRow KeepWith(const EncodeKernels& k, const std::vector<double>& row, double threshold,
                 double lo, double hi, std::uint32_t firstAt) {
  // Room for eight more, which the fast kernels may write past what they keep.
  std::vector<std::uint32_t> at(row.size() + 8);
  std::vector<double> value(row.size() + 8);
  const std::size_t kept =
      k.keepRow(row.data(), row.size(), threshold, lo, hi, firstAt, at.data(), value.data());
  at.resize(kept);
  value.resize(kept);
  return {at, value, lo, hi};
}

TEST_P(EncodeKernelsTest, KeepRowMatchesThresholdScanAndKeep) {
  KernelInputs in(31);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 700 + round % 23;
    const double threshold = round % 11 == 0 ? -1.0 : round % 13 == 0 ? 0.0 : in.Below(60) / 7.0;
    std::vector<double> c(count);
    const int style = round % 4;
    for (double& v : c) {
      const int r = in.Below(10);
      if (r < 3) {
        v = in.Below(2) ? 0.0 : -0.0;
      } else if (r < 5 && threshold > 0) {  // on the threshold or a step either side
        v = threshold;
        for (int s = in.Below(3) - 1; s != 0; s = 0) v = std::nextafter(v, s > 0 ? 1e300 : 0.0);
      } else if (r < 9) {
        v = in.Typical() / 20;
      } else {
        v = in.Below(40) == 0 ? in.AnyDouble() : in.Repeating();
      }
      if (style == 1 && v != 0.0) v = std::fabs(v);  // zeros of both signs among values of one sign
      if (style == 2 && v != 0.0) v = -std::fabs(v);
      if (style == 3 && in.Below(4) != 0) v = in.Below(2) ? 0.0 : -0.0;  // mostly zeros
    }
    const auto firstAt = static_cast<std::uint32_t>(in.Below(1 << 30));
    for (double start : {1e8, 0.0, -0.0, in.Typical()}) {
      const double lo = start, hi = start == 1e8 ? -1e8 : start;
      const KeptRow want = ThresholdScanAndKeep(c, threshold, lo, hi, firstAt);
      for (const EncodeKernels* k : {&reference(), &fast()}) {
        const KeptRow got = KeepWith(*k, c, threshold, lo, hi, firstAt);
        ASSERT_EQ(want.at, got.at) << "round " << round;
        ASSERT_TRUE(Same(want.value, got.value)) << "round " << round;
        ASSERT_TRUE(SameBits(want.lo, got.lo) && SameBits(want.hi, got.hi))
            << "extremes, round " << round << (k == &reference() ? " (reference)" : "");
      }
    }
  }
}

// Every colour of 8-bit pixels, a row of all blues per red and green.
TEST_P(EncodeKernelsTest, RgbBytesToYuvRowMatchesReferenceForEveryColour) {
  constexpr std::size_t kRowPixels = 256 + 7;  // a tail past the vectors
  std::vector<std::uint8_t> pixels(3 * kRowPixels);
  std::vector<double> want(3 * kRowPixels), got(3 * kRowPixels);
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g) {
      for (std::size_t i = 0; i < kRowPixels; ++i) {
        pixels[3 * i] = static_cast<std::uint8_t>(r);
        pixels[3 * i + 1] = static_cast<std::uint8_t>(g);
        pixels[3 * i + 2] = static_cast<std::uint8_t>(i);
      }
      for (auto [k, out] : {std::pair{&reference(), &want}, std::pair{&fast(), &got}})
        k->rgbBytesToYuvRow(pixels.data(), out->data(), out->data() + kRowPixels,
                            out->data() + 2 * kRowPixels, kRowPixels);
      ASSERT_TRUE(Same(want, got)) << "red " << r << ", green " << g;
    }
  // The reference is RgbToYuvRow on the bytes' values.
  std::vector<double> split(3 * kRowPixels), fromDoubles(3 * kRowPixels);
  reference().splitRgbRow(pixels.data(), split.data(), split.data() + kRowPixels,
                          split.data() + 2 * kRowPixels, kRowPixels);
  reference().rgbToYuvRow(split.data(), split.data() + kRowPixels, split.data() + 2 * kRowPixels,
                          fromDoubles.data(), fromDoubles.data() + kRowPixels,
                          fromDoubles.data() + 2 * kRowPixels, kRowPixels);
  EXPECT_TRUE(Same(want, fromDoubles));
}

TEST_P(EncodeKernelsTest, SplitRgbRowMatchesReference) {
  auto fast_split = [this](const std::vector<std::uint8_t>& pixels, std::vector<double>& rows,
                           std::size_t count) {
    fast().splitRgbRow(pixels.data(), rows.data(), rows.data() + count + 1,
                       rows.data() + 2 * count + 2, count);
  };
  KernelInputs in(29);
  for (int round = 0; round < 400; ++round) {
    const std::size_t count = round < 60 ? static_cast<std::size_t>(round) : 4000 + round % 17;
    std::vector<std::uint8_t> pixels(3 * count);
    for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(in.Below(256));
    std::vector<double> fast(3 * count + 3, kSentinel), reference(3 * count + 3, kSentinel);
    // Rows with a slot after each end, which must stay untouched.
    fast_split(pixels, fast, count);
    kernels::EncodeKernelsOf(CpuSet::Reference)
        .splitRgbRow(pixels.data(), reference.data(), reference.data() + count + 1,
                     reference.data() + 2 * count + 2, count);
    ASSERT_TRUE(Same(fast, reference)) << "count " << count;
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(reference[count + 1 + i], pixels[3 * i + 1]) << "green of pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, EncodeKernelsTest, kFastSets, SetParamName());

}  // namespace
}  // namespace wave::testing

// The decoding half's fast kernels against the scalar references, bit for
// bit, in the manner of a checkasm run: the same input to both, outputs
// prefilled with a sentinel, every element compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "common/program_traps.hpp"
#include "simd/kernel_inputs.hpp"
#include "simd/kernel_sets.hpp"
#include "kernels/decode_kernels.hpp"

namespace wave::testing {
namespace {

using kernels::DecodeKernels;

constexpr double kSentinel = -98765.4321;

class DecodeKernelsTest : public ::testing::TestWithParam<CpuSet> {
 protected:
  void SetUp() override {
    WAVE_SKIP_UNLESS_RUNS(GetParam());
  }
  const DecodeKernels& fast() const { return kernels::DecodeKernelsOf(GetParam()); }
  const DecodeKernels& reference() const { return kernels::DecodeKernelsOf(CpuSet::Reference); }
  numeric::ScopedExtendedPrecision precision_;
};

// The first index where two outputs differ, or -1.
long FirstDifference(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return static_cast<long>(i);
  return -1;
}

std::string Describe(const std::vector<double>& in, long at) {
  char text[160];
  std::snprintf(text, sizeof text, "first difference at %ld (input there %.17g)", at,
                at >= 0 && static_cast<std::size_t>(at) < in.size() ? in[at] : 0.0);
  return text;
}

// Lines of a synthesis: low values then details, with interior pairs that
// lean, steps, plain pairs near rounding midpoints.
std::vector<double> SynthesisInput(KernelInputs& in, std::size_t length, int kind) {
  std::vector<double> line = in.Line(length, kind);
  const std::size_t m = length / 2;
  if (kind == 3 && m > 0) {  // adversarial: every pair near a midpoint
    for (std::size_t j = 0; j < m; ++j) {
      if (in.Below(2)) {
        in.PlainNearMidpoint(line[j], line[m + j], in.Below(9) - 4);
        if (in.Below(2)) line[m + j] = -line[m + j];
      } else {
        line[m + j] = in.Below(4) ? 0.0 : -0.0;
        if (j > 0) in.LeanNearMidpoint(line[j], line[j - 1]);
      }
    }
  }
  return line;
}

TEST_P(DecodeKernelsTest, SynthesiseLineMatchesReference) {
  KernelInputs in(1);
  std::size_t elements = 0;
  for (int round = 0; elements < 3'000'000; ++round) {
    const std::size_t length = round < 200 ? static_cast<std::size_t>(round % 50)
                                           : static_cast<std::size_t>(in.Below(3000));
    const int kind = round % 4;
    const std::vector<double> line = SynthesisInput(in, length, kind);
    std::vector<double> want(length, kSentinel), got(length, kSentinel);
    reference().synthesiseLine(line.data(), want.data(), length);
    fast().synthesiseLine(line.data(), got.data(), length);
    const long at = FirstDifference(want, got);
    ASSERT_EQ(at, -1) << "length " << length << ", kind " << kind << ": " << Describe(got, at)
                      << " want " << (at >= 0 ? want[at] : 0);
    elements += length + 1;
  }
}

TEST_P(DecodeKernelsTest, SynthesisePairMatchesReference) {
  KernelInputs in(2);
  std::size_t elements = 0;
  for (int round = 0; elements < 3'000'000; ++round) {
    const std::size_t width = round < 100 ? static_cast<std::size_t>(round % 25)
                                          : static_cast<std::size_t>(in.Below(2000));
    const int kind = round % 5;
    std::vector<std::vector<double>> low(5), detail(3);
    for (auto& row : low) row = in.Line(width, kind >= 3 ? 0 : kind);
    for (auto& row : detail) {
      row = in.Line(width, kind >= 3 ? 0 : kind);
      for (double& d : row)
        if (in.Below(2)) d = 0.0;
    }
    if (kind == 4)  // signed zeros nearly everywhere: whole vectors of them
      for (auto* rows : {&low, &detail})
        for (auto& row : *rows)
          for (double& v : row)
            if (in.Below(40) != 0) v = in.Below(2) ? 0.0 : -0.0;
    if (kind == 3)
      for (std::size_t x = 0; x < width; ++x) {
        if (in.Below(2)) {
          in.PlainNearMidpoint(low[2][x], detail[1][x], in.Below(9) - 4);
        } else {
          detail[1][x] = 0.0;
          in.LeanNearMidpoint(low[2][x], low[in.Below(2) ? 1 : 3][x]);
        }
      }
    kernels::SynthesisPair pair{};
    for (int i = 0; i < 5; ++i) pair.low[i] = low[i].data();
    for (int i = 0; i < 3; ++i) pair.detail[i] = detail[i].data();
    // one row for all three details, as the decoder passes its row of zero
    // codes (read once by the kernels that notice)
    if (round % 4 == 3)
      for (int i = 0; i < 3; ++i) pair.detail[i] = detail[1].data();
    pair.plain = round % 5 == 0;
    if (round % 3 == 1) pair.low[0] = nullptr;
    if (round % 7 == 2) pair.low[4] = nullptr;
    std::vector<double> want1(width, kSentinel), want2(width, kSentinel);
    std::vector<double> got1(width, kSentinel), got2(width, kSentinel);
    reference().synthesisePair(pair, want1.data(), want2.data(), width);
    fast().synthesisePair(pair, got1.data(), got2.data(), width);
    ASSERT_EQ(FirstDifference(want1, got1), -1) << "first rows, width " << width << " kind " << kind;
    ASSERT_EQ(FirstDifference(want2, got2), -1) << "second rows, width " << width << " kind " << kind;
    elements += 2 * width + 1;
  }
}

// The pair kernel, row by row, is the line kernel column by column.
TEST(SynthesisePairReference, EqualsTheLineKernelDownEachColumn) {
  numeric::ScopedExtendedPrecision precision;
  KernelInputs in(3);
  const auto& ref = kernels::DecodeKernelsOf(CpuSet::Reference);
  for (std::size_t height : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 13u, 40u}) {
    const std::size_t width = 9, m = height / 2;
    std::vector<double> plane(width * height);
    for (double& v : plane) v = in.Below(3) ? in.Repeating() : in.Typical();
    std::vector<double> byRows(width * height, kSentinel), byColumns(width * height, kSentinel);
    for (std::size_t j = 0; j < m; ++j) {
      kernels::SynthesisPair pair{};
      for (int i = 0; i < 5; ++i) {
        const long r = static_cast<long>(j) - 2 + i;
        pair.low[i] = r >= 0 && r < static_cast<long>(m) ? &plane[r * width] : nullptr;
      }
      for (int i = 0; i < 3; ++i) {
        const long r = static_cast<long>(j) - 1 + i;
        pair.detail[i] = r >= 0 && r < static_cast<long>(m) ? &plane[(m + r) * width] : nullptr;
      }
      pair.plain = j == 0 || j + 1 == m;
      ref.synthesisePair(pair, &byRows[2 * j * width], &byRows[(2 * j + 1) * width], width);
    }
    for (std::size_t x = 0; x < width; ++x) {
      std::vector<double> column(height), out(height, kSentinel);
      for (std::size_t y = 0; y < height; ++y) column[y] = plane[y * width + x];
      ref.synthesiseLine(column.data(), out.data(), height);
      for (std::size_t y = 0; y < 2 * m; ++y)
        ASSERT_TRUE(SameBits(out[y], byRows[y * width + x]))
            << "height " << height << " column " << x << " row " << y;
    }
  }
}

// With the viewer's traps on, huge finite coefficients whose sums (or four
// times a low value, or the planes' sizes together) overflow a double but
// not the x87's range must trap in neither the reference nor the fast
// synthesis and finishing rows, and come out the same from both.
TEST_P(DecodeKernelsTest, HugeCoefficientsTrapNoMoreThanTheReference) {
  constexpr std::size_t kWidth = 40;
  // 1.2e308 + 1.0e308 overflows; times k it is 1.56e308, a double. Lean
  // pairs (zero details, steps between lows) take 4 * 1e308 on the way.
  std::vector<double> line(2 * kWidth);
  for (std::size_t i = 0; i < kWidth; ++i) {
    line[i] = i % 2 ? 1.2e308 : 1e308;
    line[kWidth + i] = i % 3 ? 1.0e308 : 0.0;
  }
  std::vector<std::vector<double>> low(5, std::vector<double>(kWidth)),
      detail(3, std::vector<double>(kWidth));
  for (std::size_t x = 0; x < kWidth; ++x) {
    for (std::size_t r = 0; r < 5; ++r) low[r][x] = (x + r) % 2 ? 1.2e308 : 1e308;
    for (std::size_t r = 0; r < 3; ++r) detail[r][x] = x % 3 ? 1.0e308 : 0.0;
  }
  kernels::SynthesisPair pair{};
  for (int i = 0; i < 5; ++i) pair.low[i] = low[i].data();
  for (int i = 0; i < 3; ++i) pair.detail[i] = detail[i].data();
  // Finishing rows: the line as luma with zero chroma (bytes 0 and 255), and
  // flat rows of Y = 1e308 with U, V that bring R and B near 0, so that G
  // is 1.7e308, finite.
  const std::vector<double> chroma(2 * kWidth, 0.0);
  const double y0 = 1e308 / numeric::kHaarK;
  std::vector<double> hugeY(2 * kWidth, 0.0), hugeU(2 * kWidth, 0.0), hugeV(2 * kWidth, 0.0);
  std::fill_n(hugeY.begin(), kWidth, y0);
  std::fill_n(hugeU.begin(), kWidth, -y0 / numeric::Store(numeric::kBFromU));
  std::fill_n(hugeV.begin(), kWidth, -y0 / numeric::Store(numeric::kRFromV));

  struct Outputs {
    std::vector<double> line = std::vector<double>(2 * kWidth), pairs = std::vector<double>(4 * kWidth);
    std::vector<std::uint8_t> colour = std::vector<std::uint8_t>(8 * kWidth),
                              grey = std::vector<std::uint8_t>(2 * kWidth),
                              huge = std::vector<std::uint8_t>(8 * kWidth);
  };
  auto run = [&](const DecodeKernels& k, Outputs& o) {
    std::vector<double> scratch(12 * kWidth);
    WithProgramTraps([&] {
      k.synthesiseLine(line.data(), o.line.data(), 2 * kWidth);
      for (bool plain : {false, true}) {
        pair.plain = plain;
        k.synthesisePair(pair, &o.pairs[2 * plain * kWidth], &o.pairs[(2 * plain + 1) * kWidth],
                         kWidth);
      }
      k.finishColourRow(line.data(), chroma.data(), chroma.data(), o.colour.data(), 2 * kWidth,
                        scratch.data());
      k.finishGreyRow(line.data(), o.grey.data(), 2 * kWidth, scratch.data());
      k.finishColourRow(hugeY.data(), hugeU.data(), hugeV.data(), o.huge.data(), 2 * kWidth,
                        scratch.data());
    });
  };
  Outputs want, got;
  run(reference(), want);
  run(fast(), got);
  EXPECT_EQ(FirstDifference(want.line, got.line), -1);
  EXPECT_EQ(FirstDifference(want.pairs, got.pairs), -1);
  EXPECT_TRUE(std::all_of(got.pairs.begin(), got.pairs.end(), [](double v) { return std::isfinite(v); }));
  EXPECT_EQ(want.colour, got.colour);
  EXPECT_EQ(want.grey, got.grey);
  EXPECT_EQ(want.huge, got.huge);
  EXPECT_EQ(want.huge[1], 255);  // G
}

TEST_P(DecodeKernelsTest, YuvToRgbRowMatchesReference) {
  KernelInputs in(4);
  for (int round = 0; round < 1500; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 2000;
    std::vector<double> y(count), u(count), v(count);
    std::uniform_real_distribution<double> sample(-20.0, 275.0), diff(-200.0, 200.0);
    for (std::size_t i = 0; i < count; ++i) {
      const bool wild = round % 10 == 9 && in.Below(4) == 0;
      y[i] = wild ? in.AnyDouble() : sample(in.rng());
      u[i] = wild ? in.AnyDouble() : in.Below(5) == 0 ? 0.0 : diff(in.rng());
      v[i] = wild ? in.AnyDouble() : in.Below(5) == 0 ? -0.0 : diff(in.rng());
    }
    std::vector<double> wr(count, kSentinel), wg(count, kSentinel), wb(count, kSentinel);
    std::vector<double> gr(count, kSentinel), gg(count, kSentinel), gb(count, kSentinel);
    reference().yuvToRgbRow(y.data(), u.data(), v.data(), wr.data(), wg.data(), wb.data(), count);
    fast().yuvToRgbRow(y.data(), u.data(), v.data(), gr.data(), gg.data(), gb.data(), count);
    ASSERT_EQ(FirstDifference(wr, gr), -1) << "red, round " << round;
    ASSERT_EQ(FirstDifference(wg, gg), -1) << "green, round " << round;
    ASSERT_EQ(FirstDifference(wb, gb), -1) << "blue, round " << round;
  }
}

TEST_P(DecodeKernelsTest, DequantizeRowsMatchReference) {
  KernelInputs in(5);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 999;
    double factor = round % 4 == 0 ? in.AnyDouble() : 1.0 / (1.0 + in.Below(100000) / 7.0);
    if (factor != factor) factor = 0.5;  // a NaN factor never gets past the scale check
    std::vector<std::int32_t> codes(count);
    std::vector<std::int16_t> codes16(count);
    for (std::size_t i = 0; i < count; ++i) {
      const int r = in.Below(10);
      codes[i] = r < 4 ? 0 : r < 8 ? in.Below(511) - 255
                 : r < 9 ? static_cast<std::int32_t>(in.rng()())
                         : (in.Below(2) ? std::numeric_limits<std::int32_t>::min() : 2048);
      codes16[i] = static_cast<std::int16_t>(r < 9 ? codes[i] : in.Below(65536) - 32768);
    }
    std::vector<double> want(count, kSentinel), got(count, kSentinel);
    reference().dequantizeRow(codes.data(), want.data(), count, factor);
    fast().dequantizeRow(codes.data(), got.data(), count, factor);
    ASSERT_EQ(FirstDifference(want, got), -1) << "factor " << factor;
    std::fill(want.begin(), want.end(), kSentinel);
    std::fill(got.begin(), got.end(), kSentinel);
    reference().dequantizeRow16(codes16.data(), want.data(), count, factor);
    fast().dequantizeRow16(codes16.data(), got.data(), count, factor);
    ASSERT_EQ(FirstDifference(want, got), -1) << "16-bit codes, factor " << factor;
  }
}

TEST_P(DecodeKernelsTest, PixelPackingMatchesReference) {
  KernelInputs in(6);
  for (int round = 0; round < 2000; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 1001;
    std::vector<double> planes[3];
    for (auto& p : planes) {
      p.resize(count);
      for (double& v : p) {
        const int r = in.Below(10);
        v = r < 6 ? std::uniform_real_distribution<double>(-10, 265)(in.rng())
            : r < 8 ? (in.Below(260) - 2) + 0.5  // exact halves round to even
            : r < 9 ? std::nextafter((in.Below(258) - 1) + 0.5, in.Below(2) ? 1e9 : -1e9)
                    : in.AnyDouble();
      }
    }
    std::vector<std::uint8_t> want(4 * count + 8, 0xA5), got(4 * count + 8, 0xA5);
    reference().rgbToWords(planes[0].data(), planes[1].data(), planes[2].data(), want.data(), count);
    fast().rgbToWords(planes[0].data(), planes[1].data(), planes[2].data(), got.data(), count);
    ASSERT_EQ(want, got) << "words, round " << round;
    std::fill(want.begin(), want.end(), 0x5A);
    std::fill(got.begin(), got.end(), 0x5A);
    reference().greyToBytes(planes[1].data(), want.data(), count);
    fast().greyToBytes(planes[1].data(), got.data(), count);
    ASSERT_EQ(want, got) << "bytes, round " << round;
  }
}

// A row of the last vertical pass whose finished samples land next to a
// byte's rounding boundary n + 1/2: flat pairs whose L k is within a few
// ulps of a half (no lean: both neighbours equal), and leaning pairs whose
// (0.8 L[j] + 0.2 L[j-1]) k is. The grey and the colour kernels must then
// take the reference's side of the boundary.
std::vector<double> NearHalfRow(KernelInputs& in, std::size_t width, bool chroma) {
  std::vector<double> row = in.Line(width, 0);
  const std::size_t m = width / 2;
  const numeric::Ext k = numeric::kHaarK;
  for (std::size_t j = 0; j < m; ++j) {
    row[m + j] = in.Below(4) ? 0.0 : row[m + j];
    if (chroma) {  // U and V zero: R = G = B = Y
      row[j] = in.Below(8) ? 0.0 : row[j];
      continue;
    }
    const numeric::Ext half = numeric::Ext(in.Below(256)) + numeric::Ext(0.5);
    if (in.Below(2) || j == 0) {
      double l = static_cast<double>(half / k);
      for (int s = in.Below(9) - 4; s != 0; s += s > 0 ? -1 : 1)
        l = std::nextafter(l, s > 0 ? 1e9 : -1e9);
      row[j] = l;
      if (j > 0 && in.Below(2)) row[j - 1] = l;  // a step: stays flat
    } else {
      const double neighbour = row[j - 1];
      double own = static_cast<double>((half / k - neighbour * numeric::kWeight02) /
                                       numeric::kWeight08);
      for (int s = in.Below(9) - 4; s != 0; s += s > 0 ? -1 : 1)
        own = std::nextafter(own, s > 0 ? 1e9 : -1e9);
      row[j] = own;
    }
  }
  return row;
}

TEST_P(DecodeKernelsTest, FinishedRowsMatchReference) {
  KernelInputs in(7);
  std::size_t pixels = 0;
  for (int round = 0; pixels < 2'000'000; ++round) {
    const std::size_t width = round < 120 ? static_cast<std::size_t>(round % 60)
                                          : static_cast<std::size_t>(in.Below(1500));
    // typical, mixed, wild and repeating, near a half, large: typical rows
    // scaled by up to 2^32, whose largest values lie either side of the
    // bound up to which a row needs no test of its own per pixel, and whose
    // colours pass the 16-bit range of the packs that clamp them
    const int kind = round % 5;
    const double scale = std::ldexp(1.0, in.Below(33));
    std::vector<double> rows[3];
    for (int c = 0; c < 3; ++c) {
      rows[c] = kind == 3 ? NearHalfRow(in, width, c > 0) : in.Line(width, kind == 4 ? 0 : kind);
      if (kind == 4)
        for (double& v : rows[c]) v *= scale;
      if (kind != 3)  // zero details where the edge-aware rule decides
        for (std::size_t x = width / 2; x < width; ++x)
          if (in.Below(3)) rows[c][x] = in.Below(2) ? 0.0 : -0.0;
    }
    std::vector<double> scratch(6 * width + 1);
    std::vector<std::uint8_t> want(4 * width + 8, 0xA5), got(4 * width + 8, 0xA5);
    reference().finishColourRow(rows[0].data(), rows[1].data(), rows[2].data(), want.data(),
                                width, scratch.data());
    fast().finishColourRow(rows[0].data(), rows[1].data(), rows[2].data(), got.data(), width,
                           scratch.data());
    ASSERT_EQ(want, got) << "colour, width " << width << ", kind " << kind;
    std::fill(want.begin(), want.end(), 0x5A);
    std::fill(got.begin(), got.end(), 0x5A);
    reference().finishGreyRow(rows[0].data(), want.data(), width, scratch.data());
    fast().finishGreyRow(rows[0].data(), got.data(), width, scratch.data());
    ASSERT_EQ(want, got) << "grey, width " << width << ", kind " << kind;
    pixels += width + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, DecodeKernelsTest, kFastSets, SetParamName());

}  // namespace
}  // namespace wave::testing

// Whole images through the public operations with each fast kernel set and
// with the reference: every pixel, every sample, every code and every byte
// of the written file must be the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "simd/kernel_inputs.hpp"
#include "simd/kernel_sets.hpp"
#include "wave/decode.hpp"
#include "wave/encode.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace wave::testing {
namespace {

// Runs f once with the reference and once with the kernel set `fast`.
template <typename F>
auto BothWays(CpuSet fast, F&& f) {
  auto reference = [&] {
    ScopedCpuSet set(CpuSet::Reference);
    return f();
  }();
  ScopedCpuSet set(fast);
  return std::make_pair(std::move(reference), f());
}

bool SamePlanes(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return false;
  return true;
}

// A smooth picture with edges and noise, as a photograph gives; or, banded,
// horizontal stripes (no detail along the rows) with noise in every third
// band of 40 rows only, so that rows whose details are all zero alternate
// with rows that have some.
std::vector<double> Picture(std::uint32_t width, std::uint32_t height, int channel, std::uint32_t seed,
                            bool banded = false) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::vector<double> plane(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      double v = 128 + 60 * std::sin((x + 3.0 * channel) / 17.0) * std::cos(y / 23.0);
      if ((x / 29 + y / 31) % 3 == 0) v += 50;
      if (banded) v = 100 + 40 * ((y / 12 + channel) % 2) + (y / 40 % 3 == 0 ? 0 : 1000);
      if (banded && v > 255) v -= 1000;
      else v += noise(rng);
      plane[std::size_t{y} * width + x] = std::round(std::min(255.0, std::max(0.0, v)));
    }
  return plane;
}

struct Case {
  std::uint32_t width, height, levels;
  bool colour;
  double threshold;
  int bits;
  bool banded = false;
};
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.width << " x " << c.height << ", levels " << c.levels
       << (c.colour ? ", colour" : ", grey") << ", threshold " << c.threshold << ", bits "
       << c.bits << (c.banded ? ", banded" : "");
}

// A case with the kernel set it runs against the reference.
using CaseOnSet = std::tuple<Case, CpuSet>;
std::string CaseOnSetName(const ::testing::TestParamInfo<CaseOnSet>& info) {
  return std::to_string(info.index) + "_" + SetTestName(std::get<1>(info.param));
}

class WholeImage : public ::testing::TestWithParam<CaseOnSet> {
 protected:
  void SetUp() override { WAVE_SKIP_UNLESS_RUNS(std::get<1>(GetParam())); }
  std::string TempFile(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("wave-simd-") + std::to_string(::getpid()) + "-" + name))
        .string();
  }
};

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The encode road of a case (transforms, thresholding, quantiser, file) on
// pictures made with seeds seed, seed + 1, seed + 2 (colour) or seed + 3
// (grey); returns the coefficients after the transforms and thresholding.
std::vector<std::vector<double>> EncodeCase(const Case& c, const std::string& file,
                                            std::uint32_t seed, bool negatedScales = false) {
  const std::size_t n = std::size_t{c.width} * c.height;
  const int channels = c.colour ? 3 : 1;
  std::vector<std::vector<double>> coefficients(3, std::vector<double>(n));
  if (c.colour) {
    RgbToYuvPlanes(Picture(c.width, c.height, 0, seed, c.banded),
                   Picture(c.width, c.height, 1, seed + 1, c.banded),
                   Picture(c.width, c.height, 2, seed + 2, c.banded), coefficients[0],
                   coefficients[1], coefficients[2], c.width, c.height, c.width, c.height,
                   c.levels);
  } else {
    ForwardHaar(Picture(c.width, c.height, 0, seed + 3, c.banded), coefficients[0], c.width,
                c.height, c.width, c.height, c.levels);
  }
  std::vector<std::vector<std::int32_t>> codes(3, std::vector<std::int32_t>(n));
  std::vector<std::vector<double>> scales(3, std::vector<double>(c.levels + 2));
  for (int ch = 0; ch < channels; ++ch) {
    ThresholdPlane(coefficients[ch], c.threshold, c.width, c.height, static_cast<int>(c.levels));
    QuantizePlane(coefficients[ch], codes[ch], c.width, c.height, static_cast<int>(c.levels),
                  c.bits, scales[ch]);
  }
  if (negatedScales)  // as a hand-made file may have them: every code 0 dequantises to -0
    for (auto& table : scales)
      for (double& scale : table) scale = -scale;
  WriteWaveFile(file, codes[0], codes[1], codes[2], c.width, c.height,
                c.colour ? kPixelTypeColour : kPixelTypeGrey, c.levels, scales[0], scales[1],
                scales[2], c.bits, c.colour ? c.bits : 0, c.colour ? c.bits : 0);
  return coefficients;
}

TEST_P(WholeImage, EncodesAndDecodesIdenticallyBothWays) {
  const auto [c, set] = GetParam();
  const int channels = c.colour ? 3 : 1;
  const std::string file = TempFile("image.zeq");

  // Encode road: transforms, thresholding, quantiser, file.
  auto encode = [&]() {
    auto coefficients = EncodeCase(c, file, 1);
    return std::make_pair(std::move(coefficients), FileBytes(file));
  };
  const auto [encodedRef, encodedFast] = BothWays(set, encode);
  for (int ch = 0; ch < channels; ++ch)
    ASSERT_TRUE(SamePlanes(encodedRef.first[ch], encodedFast.first[ch])) << "coefficients " << ch;
  ASSERT_EQ(encodedRef.second, encodedFast.second) << "the written files differ";

  // Decode road: pixels and samples.
  auto decode = [&]() {
    PixelBuffer pixels;
    WaveHeader header;
    DecodeImage(pixels, header, file, true);
    return std::make_pair(pixels, DecodeSamples(file).planes);
  };
  const auto [decodedRef, decodedFast] = BothWays(set, decode);
  EXPECT_EQ(decodedRef.first, decodedFast.first) << "pixels differ";
  for (int ch = 0; ch < channels; ++ch)
    EXPECT_TRUE(SamePlanes(decodedRef.second[ch], decodedFast.second[ch])) << "samples " << ch;
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Images, WholeImage,
    ::testing::Combine(
        ::testing::Values(Case{512, 384, 5, true, 4, 8}, Case{333, 251, 4, true, 12, 6},
                          Case{256, 256, 7, false, 0, 8}, Case{97, 61, 3, false, 30, 3},
                          Case{64, 2, 0, true, 2, 5}, Case{2, 77, 0, false, 1, 8},
                          Case{1001, 7, 1, true, 0, 8}, Case{130, 130, 6, true, 50, 2}),
        kFastSets),
    CaseOnSetName);

// EncodeImage's own roads (the streamed analysis, the thresholded road that
// keeps only what survives, the fused row kernels): the same file bytes on
// every set as on the reference, for photographs grey and colour, at
// thresholds that keep most, some or none of the finest details.
class WholeEncode : public ::testing::TestWithParam<CpuSet> {
 protected:
  void SetUp() override { WAVE_SKIP_UNLESS_RUNS(GetParam()); }
};

TEST_P(WholeEncode, EncodeImageWritesTheReferencesFile) {
  const std::uint32_t width = 517, height = 301;
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("wave-encode-" + std::to_string(::getpid()) + ".zeq"))
                               .string();
  std::vector<std::uint8_t> colour(std::size_t{3} * width * height), grey(std::size_t{width} * height);
  for (int c = 0; c < 3; ++c) {
    const auto plane = Picture(width, height, c, 40 + c);
    for (std::size_t i = 0; i < plane.size(); ++i)
      colour[3 * i + c] = static_cast<std::uint8_t>(plane[i]);
    if (c == 0)
      for (std::size_t i = 0; i < plane.size(); ++i) grey[i] = static_cast<std::uint8_t>(plane[i]);
  }
  for (const bool isColour : {true, false})
    for (const double threshold : {0.0, 3.5, 20.0, 1e9}) {
      SCOPED_TRACE(std::string(isColour ? "colour" : "grey") + ", threshold " +
                   std::to_string(threshold));
      const auto [reference, fast] = BothWays(GetParam(), [&] {
        EncodeImage(file, isColour ? colour : grey, width, height,
                    isColour ? kPixelTypeColour : kPixelTypeGrey, 4, 8, 6, 6, threshold);
        return FileBytes(file);
      });
      EXPECT_FALSE(reference.empty());
      EXPECT_EQ(reference, fast);
    }
  std::filesystem::remove(file);
}

// The sample image shipped with the viewer.
class WholeImageSample : public ::testing::TestWithParam<CpuSet> {
 protected:
  void SetUp() override { WAVE_SKIP_UNLESS_RUNS(GetParam()); }
};

TEST_P(WholeImageSample, ZeqTestDecodesIdenticallyBothWays) {
  const std::string file = std::string(WAVE_SOURCE_DIR) + "/samples/zeqtest.zeq";
  auto decode = [&]() {
    PixelBuffer pixels;
    WaveHeader header;
    DecodeImage(pixels, header, file, true);
    return pixels;
  };
  const auto [reference, fast] = BothWays(GetParam(), decode);
  EXPECT_FALSE(reference.empty());
  EXPECT_EQ(reference, fast);
}

INSTANTIATE_TEST_SUITE_P(Sample, WholeImageSample, kFastSets, SetParamName());
INSTANTIATE_TEST_SUITE_P(Photographs, WholeEncode, kFastSets, SetParamName());

}  // namespace
}  // namespace wave::testing

namespace wave::testing {
namespace {

// RgbToYuvPlanes converts straight into separate output planes; outputs that
// are the inputs themselves take the scratch road. Both give the same planes.
TEST(RgbToYuvPlanesRoads, OutputsOverInputsMatchSeparateOutputs) {
  const std::uint32_t w = 67, h = 45, levels = 3;
  const std::size_t n = std::size_t{w} * h;
  const auto r = Picture(w, h, 0, 5), g = Picture(w, h, 1, 6), b = Picture(w, h, 2, 7);
  std::vector<double> y(n), u(n), v(n);
  RgbToYuvPlanes(r, g, b, y, u, v, w, h, w, h, levels);
  std::vector<double> r2 = r, g2 = g, b2 = b;  // Y over G, U over B, V over R
  RgbToYuvPlanes(r2, g2, b2, g2, b2, r2, w, h, w, h, levels);
  EXPECT_TRUE(SamePlanes(y, g2));
  EXPECT_TRUE(SamePlanes(u, b2));
  EXPECT_TRUE(SamePlanes(v, r2));
}

}  // namespace
}  // namespace wave::testing

namespace wave::testing {
namespace {

// DecodeImage's strip-by-strip road against the plane-by-plane composition
// of the public operations (reader, dequantiser, InverseHaar or
// YuvToRgbPlanes, packing), each with its own whole planes: the same pixels
// and samples, with the fast kernels and with the references, for the
// encoder's scales and for negated ones (zeros of the other sign).
class StripRoad : public ::testing::TestWithParam<CaseOnSet> {
 protected:
  void SetUp() override { WAVE_SKIP_UNLESS_RUNS(std::get<1>(GetParam())); }
};

TEST_P(StripRoad, MatchesThePlaneByPlaneRoad) {
  const auto [c, set] = GetParam();
  const std::size_t n = std::size_t{c.width} * c.height;
  const int channels = c.colour ? 3 : 1;
  const std::string file =
      (std::filesystem::temp_directory_path() /
       ("wave-strip-" + std::to_string(::getpid()) + ".zeq")).string();
  for (const bool negated : {false, true}) {
    SCOPED_TRACE(negated ? "negated scales" : "the encoder's scales");
    EncodeCase(c, file, 8, negated);
    for (const bool reference : {false, true}) {
      ScopedCpuSet kernels(reference ? CpuSet::Reference : set);
      PixelBuffer pixels;
      WaveHeader header;
      DecodeImage(pixels, header, file, true);
      const auto samples = DecodeSamples(file).planes;

      std::vector<std::vector<std::int32_t>> codes(3, std::vector<std::int32_t>(n));
      std::vector<std::vector<double>> scales(3, std::vector<double>(kDecoderScaleEntries));
      ReadWaveFile(file, codes[0], c.colour ? CodePlane(codes[1]) : CodePlane(),
                   c.colour ? CodePlane(codes[2]) : CodePlane(), scales[0],
                   c.colour ? ScaleTable(scales[1]) : ScaleTable(),
                   c.colour ? ScaleTable(scales[2]) : ScaleTable());
      std::vector<std::vector<double>> coefficients(3, std::vector<double>(n));
      std::vector<std::vector<double>> planes(3, std::vector<double>(n));
      PixelBuffer expected(c.colour ? 4 * n : n);
      const int levels = static_cast<int>(c.levels);
      const auto w = static_cast<std::int32_t>(c.width), h = static_cast<std::int32_t>(c.height);
      if (c.colour) {
        DequantizePlanes3(codes[0], codes[1], codes[2], coefficients[0], coefficients[1],
                          coefficients[2], c.width, c.height, levels, scales[0], scales[1],
                          scales[2]);
        YuvToRgbPlanes(coefficients[0], coefficients[1], coefficients[2], planes[0], planes[1],
                       planes[2], w, h, w, h, levels);
        RgbToPixels(planes[0], planes[1], planes[2], expected);
      } else {
        DequantizePlane(codes[0], coefficients[0], c.width, c.height, levels, scales[0]);
        InverseHaar(coefficients[0], planes[0], w, h, w, h, levels);
        GreyToBytes(planes[0], expected);
      }
      EXPECT_EQ(pixels, expected) << (reference ? "reference" : "fast") << " pixels";
      for (int ch = 0; ch < channels; ++ch)
        EXPECT_TRUE(SamePlanes(samples[ch], planes[ch]))
            << (reference ? "reference" : "fast") << " samples " << ch;
    }
  }
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Images, StripRoad,
    ::testing::Combine(::testing::Values(Case{512, 384, 5, true, 4, 8}, Case{333, 251, 4, true, 12, 6},
                      Case{255, 129, 6, false, 3, 8}, Case{97, 61, 3, false, 30, 3},
                      Case{64, 2, 0, true, 2, 5}, Case{2, 77, 0, false, 1, 8},
                      Case{1, 9, 0, true, 0, 8}, Case{9, 1, 0, false, 0, 8},
                      Case{1001, 7, 1, true, 0, 8}, Case{130, 131, 6, true, 50, 2},
                      Case{3, 3, 1, true, 0, 7},
                      // Around the smallest images whose low band comes in strips too.
                      Case{8, 8, 1, true, 0, 8}, Case{11, 9, 2, true, 0, 8},
                      Case{19, 8, 3, false, 0, 7}, Case{23, 45, 9, true, 2, 8},
                      Case{7, 30, 2, true, 0, 8},
                      // Around the smallest whose low band's low band does:
                      // three strip steps from 16 x 16 with two levels.
                      Case{16, 16, 2, true, 1, 8}, Case{16, 16, 1, false, 0, 8},
                      Case{15, 33, 3, true, 0, 8}, Case{17, 35, 2, false, 3, 6},
                      // And four: from 32 x 32 with three levels.
                      Case{32, 32, 3, true, 1, 8}, Case{32, 32, 2, false, 0, 8},
                      Case{31, 33, 3, true, 0, 8}, Case{35, 67, 3, false, 3, 6},
                      // Rows of zero details between noisy bands.
                      Case{96, 260, 3, true, 1, 8, true}, Case{70, 201, 4, false, 1, 8, true}),
                       kFastSets),
    CaseOnSetName);

}  // namespace
}  // namespace wave::testing

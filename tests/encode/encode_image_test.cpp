// EncodeImage against the plain encode road (planes of doubles, the forward
// transform, ThresholdPlane, QuantizePlane, WriteWaveFile), file byte for
// file byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "file/temp_dir.hpp"
#include "wave/encode.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"
#include "wave/types.hpp"

namespace wave::testing {
namespace {

// One combination of image shape and encoder arguments, shared by both roads so that they are
// compared on equal terms. A grey case still carries three widths, but only bits[0] quantises
// anything there.
struct Settings {
  std::uint32_t width;
  std::uint32_t height;
  bool colour;
  std::uint32_t levels;
  std::int32_t bits[3];
  double threshold;
};

// Builds the reference file from the library's separate steps. The order matters: the threshold
// acts on transformed coefficients, and the quantiser takes its scales and codes from what the
// threshold left.
void EncodeAlongTheRoad(const std::string& path, const std::vector<std::uint8_t>& pixels,
                        const Settings& s) {
  const std::size_t n = std::size_t{s.width} * s.height;
  const int channels = s.colour ? 3 : 1;
  std::vector<std::vector<double>> samples(channels, std::vector<double>(n));
  // The pixels are interleaved and the transforms take one plane per channel. In colour, pixel 2's
  // second channel is byte 2 * 3 + 1 = 7.
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) samples[c][i] = pixels[i * channels + c];
  std::vector<std::vector<double>> planes(channels, std::vector<double>(n));
  // Both branches leave transform coefficients in planes. The colour one converts and transforms
  // its three channels in a single call.
  if (s.colour)
    RgbToYuvPlanes(samples[0], samples[1], samples[2], planes[0], planes[1], planes[2], s.width,
                   s.height, s.width, s.height, s.levels);
  else
    ForwardHaar(samples[0], planes[0], s.width, s.height, s.width, s.height, s.levels);
  // The file writer takes three planes whatever the pixel type, so for grey the last two stay
  // empty.
  std::vector<std::vector<std::int32_t>> codes(3);
  std::vector<std::vector<double>> scales(3);
  for (int c = 0; c < channels; ++c) {
    // A threshold of 0 means no thresholding at all, so the step is left out rather than run with
    // 0.
    if (s.threshold > 0)
      ThresholdPlane(planes[c], s.threshold, s.width, s.height, static_cast<int>(s.levels));
    codes[c].resize(n);
    // One scale for each group of coefficients: 2 levels give 4 entries, 0 levels still give 2.
    scales[c].resize(s.levels + 2);
    QuantizePlane(planes[c], codes[c], s.width, s.height, static_cast<int>(s.levels), s.bits[c],
                  scales[c]);
  }
  WriteWaveFile(path, codes[0], codes[1], codes[2], s.width, s.height,
                s.colour ? kPixelTypeColour : kPixelTypeGrey, s.levels, scales[0], scales[1],
                scales[2], s.bits[0], s.bits[1], s.bits[2]);
}

// Photograph-like pixels: smooth ramps and flat patches (so that details
// vanish and zero runs form) with some noise and a few hard edges.
std::vector<std::uint8_t> Pixels(const Settings& s, std::mt19937& random) {
  const int channels = s.colour ? 3 : 1;
  std::vector<std::uint8_t> pixels(std::size_t{s.width} * s.height * channels);
  std::uniform_int_distribution<int> noise(-6, 6), any(0, 255);
  // One style is drawn for the whole picture: 0 is pure noise, 1 a noisy ramp, 2 a two-valued
  // pattern of blocks.
  const int style = any(random) % 3;
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = 0;
        if (style == 0) v = any(random);
        // The ramp wraps at 256, which makes the hard edges: in row 0 of the first channel, x = 36
        // gives 252 and x = 37 gives 259 % 256 = 3.
        if (style == 1) v = static_cast<int>((x * 7 + y * 3 + c * 50) % 256) + noise(random);
        // Blocks 5 wide and 3 high alternate between 40 and 200. At (5, 0) the sum is 1 + 0, odd,
        // so the value is 200.
        if (style == 2) v = ((x / 5 + y / 3) % 2 ? 200 : 40) + c * 10;
        // Noise can carry the ramp to -6 or 261. Without the clamp the cast would wrap these to
        // the other end of the range.
        pixels[(std::size_t{y} * s.width + x) * channels + c] =
            static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
  return pixels;
}

// Crosses ten shapes, grey and colour, five level counts and five thresholds: 500 cases, each
// compared as whole files, so header, scales and both streams must all agree.
TEST(EncodeImage, WritesTheFileOfThePlainEncodeRoad) {
  const struct {
    std::uint32_t width, height;
  } shapes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {17, 9}, {64, 48}, {33, 65}, {130, 7},
                {300, 200}};  // (groups that keep thousands of values)
  // 0 leaves out the transform steps, and 20 asks for more halvings than even the 300-pixel side
  // has, which is down to one after 9.
  const std::uint32_t levelChoices[] = {0, 1, 2, 5, 20};
  // Small thresholds leave most of the finest group (the plain road takes
  // over), larger ones little or nothing of it.
  const double thresholds[] = {0.0, 0.25, 3.5, 20.0, 1e9};
  // One generator runs through all the cases, so adding or reordering shapes, levels or thresholds
  // changes the pixels of the cases that follow.
  std::mt19937 random(11);
  TempDir dir;
  int cases = 0;
  for (const auto& shape : shapes)
    for (const bool colour : {false, true})
      for (const std::uint32_t levels : levelChoices)
        for (const double threshold : thresholds) {
          // Rotates three sets of widths: 8, 4, 4, then 1, 1, 1, then 6, 8, 3. With five
          // thresholds to a level, the set at a given threshold shifts from one level to the next.
          const int pick = cases++ % 3;
          const Settings s{shape.width,
                           shape.height,
                           colour,
                           levels,
                           {pick == 0 ? 8 : pick == 1 ? 1 : 6, pick == 0 ? 4 : pick == 1 ? 1 : 8,
                            pick == 0 ? 4 : pick == 1 ? 1 : 3},
                           threshold};
          const std::vector<std::uint8_t> pixels = Pixels(s, random);
          const std::string road = dir.File("road.zeq"), direct = dir.File("direct.zeq");
          EncodeAlongTheRoad(road, pixels, s);
          EncodeImage(direct, pixels, s.width, s.height, colour ? kPixelTypeColour : kPixelTypeGrey,
                      levels, s.bits[0], s.bits[1], s.bits[2], threshold);
          ASSERT_EQ(ReadFileBytes(direct), ReadFileBytes(road))
              << shape.width << " x " << shape.height << (colour ? " colour" : " grey")
              << ", levels " << levels << ", threshold " << threshold;
        }
}

// EncodeImageRows asks for blocks of rows top to bottom, once per pass: one
// pass on the thresholded road, one per channel when the plane is taken
// (unless one block holds every row).
TEST(EncodeImageRows, WritesEncodeImagesFileAskingForRowsInPasses) {
  // The last field is the number of times the source must be read from row 0. The 4 is one
  // thresholded pass given up part way, then one pass for each of three channels.
  const struct {
    std::uint32_t width, height;
    bool colour;
    double threshold;
    std::uint32_t noisyColumns, noisyFromRow;  // the rest is flat
    int passes;
  } cases[] = {
      {130, 2100, true, 20.0, 10, 0, 1},  // most details vanish: the thresholded road
      {130, 2100, true, 0.0, 10, 0, 3},   // the plane, channel after channel
      // Too much left below row 1200: the thresholded road gives up there.
      {130, 2100, true, 0.25, 130, 1200, 4},
      {3, 1500, false, 0.0, 3, 0, 1},  // rows of a few bytes: one block holds them all
      {2000, 3, false, 20.0, 100, 0, 1},
  };
  std::mt19937 random(5);
  TempDir dir;
  for (const auto& c : cases) {
    Settings s{c.width, c.height, c.colour, 3, {8, 5, 5}, c.threshold};
    std::vector<std::uint8_t> pixels = Pixels(s, random);
    // Noise on the left, flat on the right: how much the threshold leaves
    // depends on it.
    const int channels = c.colour ? 3 : 1;
    // Noise fills only columns left of noisyColumns, from noisyFromRow down; all else is 90. With
    // 130 columns and row 1200, the upper rows are flat and the lower ones are noise right across.
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        for (int ch = 0; ch < channels; ++ch)
          pixels[(std::size_t{y} * c.width + x) * channels + ch] =
              x < c.noisyColumns && y >= c.noisyFromRow ? static_cast<std::uint8_t>(random())
                                                        : 90;
    const std::size_t rowBytes = std::size_t{c.width} * channels;
    // The row the next call must start at. The source below checks it and moves it on.
    std::uint32_t next = 0;
    int passes = 0;
    // Serves rows from memory and checks the order of the requests. A failed ASSERT here leaves
    // only the lambda, not the test, so the encode carries on with that block unfilled.
    const PixelRowSource source = [&](std::uint32_t first, std::uint32_t count,
                                      std::uint8_t* out) {
      ASSERT_GT(count, 0u);
      ASSERT_LE(first + count, c.height);
      // A request for row 0 opens a new pass. Resetting next here lets an encoder drop a pass
      // midway and start again without breaking the order check.
      if (first == 0) {
        ++passes;
        next = 0;
      }
      ASSERT_EQ(first, next) << "rows are asked for in order";
      next = first + count;
      // Rows are handed over packed, rowBytes apart with no padding.
      std::copy_n(pixels.data() + first * rowBytes, count * rowBytes, out);
    };
    const std::string held = dir.File("held.zeq"), sourced = dir.File("sourced.zeq");
    const std::uint32_t pixelType = c.colour ? kPixelTypeColour : kPixelTypeGrey;
    // The reference has the same pixels held in memory, and the test above ties EncodeImage itself
    // to the plain road.
    EncodeImage(held, pixels, c.width, c.height, pixelType, 3, 8, 5, 5, c.threshold);
    EncodeImageRows(sourced, source, c.width, c.height, pixelType, 3, 8, 5, 5, c.threshold);
    EXPECT_EQ(ReadFileBytes(sourced), ReadFileBytes(held)) << c.width << " x " << c.height;
    EXPECT_EQ(passes, c.passes) << c.width << " x " << c.height << ", threshold " << c.threshold;
    // The last pass must have run down to the bottom row.
    EXPECT_EQ(next, c.height);
  }
}

// A source that fails stops the encode before the file exists.
TEST(EncodeImageRows, ASourceThatThrowsLeavesNoFile) {
  // A threshold of 0 and one of 20 are both tried, because the two roads read their rows
  // differently.
  TempDir dir;
  const std::string path = dir.File("never.zeq");
  for (const double threshold : {0.0, 20.0}) {
    const PixelRowSource source = [](std::uint32_t first, std::uint32_t count,
                                     std::uint8_t* out) {
      // Fails as soon as a block reaches past row 600 of 1000. Rows are 100 * 3 = 300 bytes, which
      // is what the fill below counts on.
      if (first + count > 600) throw std::runtime_error("the file was cut short");
      std::fill_n(out, std::size_t{count} * 300, std::uint8_t{7});
    };
    // The source's own exception type must reach the caller, and the output may be created only
    // after the rows have been read.
    EXPECT_THROW(EncodeImageRows(path, source, 100, 1000, kPixelTypeColour, 2, 8, 4, 4, threshold),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(EncodeImage, RefusesBadArgumentsBeforeTheFileExists) {
  TempDir dir;
  const std::string path = dir.File("never.zeq");
  // Exactly the 48 bytes that a 4 x 4 colour image needs. Each case takes the first c.bytes of
  // them.
  const std::vector<std::uint8_t> pixels(4 * 4 * 3, 100);
  // The byte counts sit on the edge: 47 is one short of 4 * 4 * 3, and 15 one short of the 16 that
  // grey needs.
  const struct {
    const char* what;
    std::uint32_t width, height, pixelType, levels;
    std::int32_t bits0, bits1, bits2;
    std::size_t bytes;
  } cases[] = {
      {"pixel type 16", 4, 4, 16, 1, 8, 4, 4, 48},
      {"no columns", 0, 4, 24, 1, 8, 4, 4, 48},
      {"no rows", 4, 0, 8, 1, 8, 0, 0, 48},
      {"a side above 65535", 65536, 1, 8, 0, 8, 0, 0, 48},
      {"too few bytes for colour", 4, 4, 24, 1, 8, 4, 4, 47},
      {"too few bytes for grey", 4, 4, 8, 1, 8, 0, 0, 15},
      {"levels above 255", 4, 4, 24, 256, 8, 4, 4, 48},
      {"a grey width of 0", 4, 4, 8, 1, 0, 8, 8, 48},
      {"a chroma width of 9", 4, 4, 24, 1, 8, 9, 4, 48},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(EncodeImage(path, std::span(pixels).first(c.bytes), c.width, c.height,
                             c.pixelType, c.levels, c.bits0, c.bits1, c.bits2, 0.0),
                 std::invalid_argument)
        << c.what;
    // The path is shared by all cases, so a file left behind by one would fail the later ones too.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
  }
}

}  // namespace
}  // namespace wave::testing

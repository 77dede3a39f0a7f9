// DecodeImageRows against DecodeImage: the same pixels row by row, the same
// failures, and no row before a failure of reading.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace wave::testing {
namespace {

struct Shape {
  std::uint32_t width, height, levels;
  bool colour;
};

class DecodeRows : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("wave-rows-" + std::to_string(::getpid()) + ".zeq"))
                .string();
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // A file of random sparse codes and scales of the given shape.
  void Write(const Shape& s, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::size_t n = std::size_t{s.width} * s.height;
    std::vector<std::vector<std::int32_t>> codes(3, std::vector<std::int32_t>(n));
    std::vector<std::vector<double>> scales(3);
    for (int c = 0; c < 3; ++c) {
      for (auto& v : codes[c])
        if (rng() % 3 == 0) v = static_cast<std::int32_t>(rng() % 255) - 127;
      codes[c][0] = static_cast<std::int32_t>(rng() % 200);
      for (std::uint32_t g = 0; g < s.levels + 2; ++g)
        scales[c].push_back(1.0 + static_cast<double>(rng() % 4000) / 7.0);
    }
    WriteWaveFile(path_, codes[0], codes[1], codes[2], s.width, s.height,
                  s.colour ? kPixelTypeColour : kPixelTypeGrey, s.levels, scales[0], scales[1],
                  scales[2], 8, s.colour ? 8 : 0, s.colour ? 8 : 0);
  }

  std::string path_;
};

TEST_P(DecodeRows, GivesDecodeImagesPixelsRowByRow) {
  const Shape s = GetParam();
  Write(s, s.width * 131 + s.height);
  PixelBuffer want;
  WaveHeader header;
  DecodeImage(want, header, path_, true);

  std::vector<std::uint8_t> got;
  std::uint32_t nextRow = 0;
  const std::size_t rowBytes = (s.colour ? 4u : 1u) * s.width;
  const WaveHeader rowsHeader = DecodeImageRows(path_, [&](const WaveHeader& h, std::uint32_t y, std::span<const std::uint8_t> row) {
    ASSERT_EQ(h.height, s.height);
    ASSERT_EQ(y, nextRow++);
    ASSERT_EQ(row.size(), rowBytes);
    got.insert(got.end(), row.begin(), row.end());
  });
  EXPECT_EQ(nextRow, s.height);
  EXPECT_EQ(rowsHeader.width, header.width);
  EXPECT_EQ(rowsHeader.pixelType, header.pixelType);
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DecodeRows,
                         ::testing::Values(Shape{64, 48, 3, true}, Shape{37, 29, 2, true},
                                           Shape{33, 70, 4, false}, Shape{1, 9, 0, true},
                                           Shape{9, 1, 2, false}, Shape{2, 2, 0, true},
                                           Shape{250, 3, 5, true}));

// The decode, row by row and a run of codes at a time, against the whole
// plane dequantised and rebuilt at once: sparse codes whose rows start with
// zeros of any length (none, some, the whole row), so that a row's details
// start within a run, just after one, or are all 0, in ring rows that held
// other codes before.
TEST_F(DecodeRows, GivesTheWholePlaneSynthesisWhereRowsStartWithZeros) {
  const Shape shapes[] = {{64, 48, 3, false}, {97, 61, 4, false}, {130, 9, 2, false},
                          {33, 80, 5, false}};
  for (const Shape& s : shapes) {
    std::mt19937 rng(s.width * 7 + s.height);
    const std::size_t n = std::size_t{s.width} * s.height;
    std::vector<std::int32_t> codes(n, 0);
    for (std::uint32_t y = 0; y < s.height; ++y) {
      const std::uint32_t zeros = rng() % 4 == 0 ? s.width : rng() % (s.width + 1);
      for (std::uint32_t x = zeros; x < s.width; ++x)
        if (rng() % 4 == 0) codes[y * s.width + x] = static_cast<std::int32_t>(rng() % 61) - 30;
    }
    std::vector<double> scales;
    for (std::uint32_t g = 0; g < s.levels + 2; ++g)
      scales.push_back(0.5 + static_cast<double>(rng() % 100) / 9.0);
    WriteWaveFile(path_, codes, codes, codes, s.width, s.height, kPixelTypeGrey, s.levels,
                  scales, scales, scales, 8, 0, 0);

    std::vector<double> want(n);
    DequantizePlane(codes, want, s.width, s.height, static_cast<std::int32_t>(s.levels),
                    scales);
    const auto w = static_cast<std::int32_t>(s.width), h = static_cast<std::int32_t>(s.height);
    InverseHaar(want, want, w, h, w, h, static_cast<std::int32_t>(s.levels));
    const DecodedSamples got = DecodeSamples(path_);
    ASSERT_EQ(got.planes[0].size(), n);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got.planes[0][i]),
                std::bit_cast<std::uint64_t>(want[i]))
          << s.width << " x " << s.height << ", sample " << i << ": " << got.planes[0][i]
          << " against " << want[i];
  }
}

TEST_F(DecodeRows, FailsAsDecodeImageDoesAndDeliversNoRow) {
  Write({40, 40, 3, true}, 7);
  // Cut the file short: both decodes fail alike, before any row.
  std::filesystem::resize_file(path_, std::filesystem::file_size(path_) - 10);
  PixelBuffer pixels;
  WaveHeader header;
  int imageCode = -1, rowsCode = -2;
  try {
    DecodeImage(pixels, header, path_, true);
  } catch (const IoError& e) {
    imageCode = e.code();
  }
  int rows = 0;
  try {
    DecodeImageRows(path_, [&](const WaveHeader&, std::uint32_t, std::span<const std::uint8_t>) { ++rows; });
  } catch (const IoError& e) {
    rowsCode = e.code();
  }
  EXPECT_EQ(rowsCode, imageCode);
  EXPECT_NE(imageCode, -1);
  EXPECT_EQ(rows, 0);

  // Over the memory limit: refused before reading.
  Write({40, 40, 3, true}, 7);
  DecodeOptions tight;
  tight.maxMemory = 1000;
  EXPECT_THROW(DecodeImageRows(path_, [&](const WaveHeader&, std::uint32_t, std::span<const std::uint8_t>) { ++rows; }, tight),
               OutOfMemoryError);
  EXPECT_EQ(rows, 0);
}

}  // namespace
}  // namespace wave::testing

// DecodeImage end to end on image files built byte by byte here, so that the
// decoder is checked against the file layout and not against our own writer.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "common/numeric.hpp"

namespace wave {
namespace {

// Builds an image file: header, scale tables, then per channel the symbols
// (one per entry, packed four to a byte) and 8-bit values.
struct FileBuilder {
  std::uint16_t width = 0, height = 0;
  std::uint8_t pixelType = 8, levels = 0;
  std::vector<std::vector<double>> scales;          // one table per channel
  std::vector<std::vector<std::uint8_t>> symbols;   // one list per channel
  std::vector<std::vector<std::uint8_t>> values;    // 8-bit values per channel

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out = {'Z', 'E', 'Q'};
    auto put = [&](std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(width, 2);
    put(height, 2);
    put(pixelType, 1);
    put(levels, 1);
    for (int c = 0; c < 3; ++c) put(c < int(symbols.size()) ? symbols[c].size() : 0, 4);
    for (int c = 0; c < 3; ++c) put(c < int(values.size()) ? values[c].size() : 0, 4);
    for (int c = 0; c < 3; ++c) put(8, 1);
    for (const auto& table : scales)
      for (double s : table) put(std::bit_cast<std::uint64_t>(s), 8);
    for (std::size_t c = 0; c < symbols.size(); ++c) {
      const auto& s = symbols[c];
      for (std::size_t i = 0; i < s.size(); i += 4) {
        std::uint8_t b = 0;
        for (std::size_t k = 0; k < 4 && i + k < s.size(); ++k) b |= s[i + k] << (2 * k);
        out.push_back(b);
      }
      out.insert(out.end(), values[c].begin(), values[c].end());
    }
    return out;
  }
};

class DecodeImageTest : public ::testing::Test {
 protected:
  std::string Write(const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // A 4 x 4 colour image, levels 0, whose approximation carries Y = 100 and
  // V = 10 (times 2^(levels+1)) and whose details and U are zero.
  static FileBuilder ConstantColour() {
    FileBuilder f;
    f.width = 4;
    f.height = 4;
    f.pixelType = 24;
    // Approximation codes 255 at scale 255/200 (Y) and 255/20 (V).
    f.scales = {{0.0, 255.0 / 200.0}, {0.0, 0.0}, {0.0, 255.0 / 20.0}};
    const std::vector<std::uint8_t> approx = {2, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.symbols = {approx, std::vector<std::uint8_t>(16, 0), approx};
    f.values = {{255, 255, 255, 255}, {}, {255, 255, 255, 255}};
    return f;
  }

  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                ("decode_image_test_" + std::to_string(::getpid()) + ".zeq");
};

TEST_F(DecodeImageTest, ColourChannelsAreYuvAndWordsAreZeroRgb) {
  const std::string file = Write(ConstantColour().Bytes());
  PixelBuffer pixels;
  WaveHeader header;
  DecodeImage(pixels, header, file, true);
  EXPECT_EQ(header.width, 4);
  EXPECT_EQ(header.pixelType, 24);
  ASSERT_EQ(pixels.size(), 64u);
  // R = 100 + 10 * 1.140251 = 111.40251, B = 100, G ~ 94.2021.
  using X = numeric::Ext;
  const X r = X(100) + X(10) * numeric::kRFromV, b = X(100);
  const X g = ((X(100) - r * numeric::kYFromR) - b * numeric::kYFromB) * numeric::kGFromRest;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(pixels[4 * i + 0], std::lround(double(b))) << i;
    EXPECT_EQ(pixels[4 * i + 1], std::lround(double(g))) << i;
    EXPECT_EQ(pixels[4 * i + 2], std::lround(double(r))) << i;
    EXPECT_EQ(pixels[4 * i + 3], 0) << i;
  }
}

TEST_F(DecodeImageTest, SamplesAreThePlanesBeforePacking) {
  const std::string file = Write(ConstantColour().Bytes());
  const DecodedSamples s = DecodeSamples(file);
  ASSERT_EQ(s.planes[0].size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(s.planes[0][i], 111.40251, 1e-9);
    EXPECT_NEAR(s.planes[1][i], 94.2021, 1e-4);
    EXPECT_NEAR(s.planes[2][i], 100.0, 1e-9);
  }
}

TEST_F(DecodeImageTest, UnknownPixelTypeReturnsHeaderAndLeavesPixelsAlone) {
  FileBuilder f;
  f.width = 3;
  f.height = 2;
  f.pixelType = 16;
  // Nothing after the header: a reader that went further would fail.
  const std::string file = Write(f.Bytes());
  PixelBuffer pixels = {1, 2, 3};
  const auto* before = pixels.data();
  WaveHeader header;
  DecodeImage(pixels, header, file, true);
  EXPECT_EQ(header.pixelType, 16);
  EXPECT_EQ(header.width, 3);
  EXPECT_EQ(pixels, (PixelBuffer{1, 2, 3}));
  EXPECT_EQ(pixels.data(), before);
}

TEST_F(DecodeImageTest, EmptyImageReleasesTheBuffer) {
  for (std::uint8_t type : {std::uint8_t{8}, std::uint8_t{24}}) {
    FileBuilder f;
    f.width = 0;
    f.height = 7;
    f.pixelType = type;
    f.scales.assign(type == 8 ? 1 : 3, {0.0, 0.0});
    f.symbols.assign(type == 8 ? 1 : 3, {});
    f.values.assign(type == 8 ? 1 : 3, {});
    const std::string file = Write(f.Bytes());
    PixelBuffer pixels(100, 7);
    WaveHeader header;
    DecodeImage(pixels, header, file, true);
    EXPECT_EQ(pixels.size(), 0u);
    EXPECT_EQ(pixels.capacity(), 0u);
  }
}

TEST_F(DecodeImageTest, ReusedBufferIsResizedToTheNewImage) {
  const std::string file = Write(ConstantColour().Bytes());
  PixelBuffer pixels(3, 0);
  WaveHeader header;
  DecodeImage(pixels, header, file, true);
  EXPECT_EQ(pixels.size(), 64u);
  // Without allocate, a buffer of the right size is used as it is...
  PixelBuffer exact(64, 0xEE);
  DecodeImage(exact, header, file, false);
  EXPECT_EQ(exact, pixels);
  // ... and one that is too small is refused rather than overrun.
  PixelBuffer small(63, 0xEE);
  EXPECT_THROW(DecodeImage(small, header, file, false), std::invalid_argument);
}

TEST_F(DecodeImageTest, CodesAShortStreamDoesNotReachAreZero) {
  // The same image twice: once with every zero code written, once with the
  // symbols stopping after the last non-zero code.
  FileBuilder full = ConstantColour();
  FileBuilder cut = full;
  cut.symbols[0].resize(6);
  cut.symbols[2].resize(6);
  cut.symbols[1].clear();
  // Give every detail group a scale, so stale codes would show.
  for (auto* f : {&full, &cut})
    for (auto& table : f->scales) table[0] = 1.0;
  PixelBuffer a, b;
  WaveHeader header;
  DecodeImage(a, header, Write(full.Bytes()), true);
  for (int round = 0; round < 3; ++round) {
    // Leave some garbage on the heap where the planes might land.
    { std::vector<std::int32_t> junk(64, 0x7F7F7F7F); }
    DecodeImage(b, header, Write(cut.Bytes()), true);
    EXPECT_EQ(a, b);
  }
}

TEST_F(DecodeImageTest, ScalesWithoutAFiniteReciprocalAreRefused) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::denorm_min(), -1e-309, 5.5e-309};
  for (double s : bad) {
    FileBuilder f = ConstantColour();
    f.scales[1][1] = s;
    const std::string file = Write(f.Bytes());
    PixelBuffer pixels;
    WaveHeader header;
    EXPECT_THROW(DecodeImage(pixels, header, file, true), FormatError) << s;
  }
  // The largest double, zero and -0 are usable.
  for (double s : {std::numeric_limits<double>::max(), 0.0, -0.0, 5.6e-308}) {
    FileBuilder f = ConstantColour();
    f.scales[1][1] = s;
    const std::string file = Write(f.Bytes());
    PixelBuffer pixels;
    WaveHeader header;
    EXPECT_NO_THROW(DecodeImage(pixels, header, file, true)) << s;
  }
}

TEST_F(DecodeImageTest, ImagesAboveTheMemoryLimitAreRefusedBeforeAllocating) {
  FileBuilder f;
  f.width = 65535;
  f.height = 65535;
  f.pixelType = 24;
  // A complete file of a few bytes: tables, and streams that stop at once.
  f.scales.assign(3, {0.0, 0.0});
  f.symbols.assign(3, {});
  f.values.assign(3, {});
  const std::string file = Write(f.Bytes());
  PixelBuffer pixels = {9};
  WaveHeader header;
  EXPECT_THROW(DecodeImage(pixels, header, file, true), OutOfMemoryError);
  EXPECT_EQ(pixels, PixelBuffer{9});
  // A small image under a smaller explicit limit.
  const std::string small = Write(ConstantColour().Bytes());
  DecodeOptions options;
  options.maxMemory = 100;
  EXPECT_THROW(DecodeImage(pixels, header, small, true, options), OutOfMemoryError);
  // Working memory plus the pixel buffer of 4 x 4 words.
  options.maxMemory = DecodeWorkingMemory(header) + 64;
  EXPECT_NO_THROW(DecodeImage(pixels, header, small, true, options));
}

TEST_F(DecodeImageTest, MissingFileIsFileNotFound) {
  PixelBuffer pixels;
  WaveHeader header;
  try {
    DecodeImage(pixels, header, (path_.string() + ".missing"), true);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), 2);
  }
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
TEST_F(DecodeImageTest, RepeatedDecodesDoNotGrowTheHeap) {
  const std::string file = Write(ConstantColour().Bytes());
  PixelBuffer pixels;
  WaveHeader header;
  DecodeImage(pixels, header, file, true);
  const auto before = mallinfo2().uordblks;
  for (int i = 0; i < 200; ++i) DecodeImage(pixels, header, file, true);
  EXPECT_LE(mallinfo2().uordblks, before + 1024);
}
#endif

}  // namespace
}  // namespace wave

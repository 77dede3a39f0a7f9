// The desktop loader without GTK: a file split anywhere into two pieces
// loads as from one piece, the header is judged in the piece that completes
// it, the RGB rows fill their width and nothing beyond, and the limits hold
// to the pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file/temp_dir.hpp"
#include "pixbuf/image_load.hpp"
#include "wave/decode.hpp"
#include "wave/encode.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace wave::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with edges and texture, encoded with two levels; or a smooth
// one, whose file and streams are small beside its pixels.
Bytes EncodedFile(std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                  bool smooth = false) {
  const std::uint32_t channels = pixelType == kPixelTypeColour ? 3 : 1;
  Bytes pixels(std::size_t{width} * height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t x = i / channels % width, y = i / channels / width, c = i % channels;
    pixels[i] = static_cast<std::uint8_t>(smooth ? (x + y) / 4 + c * 40
                                                 : (i * 37 + x * 11 + i % 5 * 50) % 256);
  }
  testing::TempDir dir;
  const std::string path = dir.File("image.zeq");
  EncodeImage(path, pixels, width, height, pixelType, 2, 8, 7, 7, smooth ? 4.0 : 0.0);
  return testing::ReadFileBytes(path);
}

// What the loader must deliver: the library's decode, each pixel as R, G, B
// (grey three times).
Bytes ExpectedRgb(const Bytes& file) {
  SpanStream stream(file);
  PixelBuffer pixels;
  WaveHeader header;
  DecodeImageFromStream(stream, pixels, header);
  Bytes rgb;
  const std::size_t n = std::size_t{header.width} * header.height;
  for (std::size_t i = 0; i < n; ++i) {
    if (header.pixelType == kPixelTypeColour) {
      const std::uint32_t word = pixels[4 * i] | pixels[4 * i + 1] << 8 | pixels[4 * i + 2] << 16;
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(word >> 16),
                             static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
    } else {
      rgb.insert(rgb.end(), 3, pixels[i]);
    }
  }
  return rgb;
}

constexpr std::uint8_t kSentinel = 0xA5;
constexpr std::size_t kRowPadding = 5;

// Finishes the load into rows kRowPadding bytes wider than the image, the
// padding filled with kSentinel; returns the rows' image bytes and checks
// that the padding is untouched.
Bytes FinishIntoPaddedRows(ImageLoad& load, std::uint32_t wantWidth, std::uint32_t wantHeight) {
  Bytes rows;
  std::size_t stride = 0;
  std::uint32_t height = 0;
  load.Finish([&](std::uint32_t w, std::uint32_t h) {
    EXPECT_EQ(w, wantWidth);
    EXPECT_EQ(h, wantHeight);
    stride = std::size_t{w} * 3 + kRowPadding;
    height = h;
    rows.assign(stride * h, kSentinel);
    return RgbTarget{rows.data(), stride};
  });
  Bytes rgb;
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto row = rows.begin() + static_cast<std::ptrdiff_t>(y * stride);
    rgb.insert(rgb.end(), row, row + static_cast<std::ptrdiff_t>(stride - kRowPadding));
    for (std::size_t i = stride - kRowPadding; i < stride; ++i)
      EXPECT_EQ(rows[y * stride + i], kSentinel) << "row " << y << " written past its end";
  }
  return rgb;
}

TEST(DesktopLoad, AFileSplitAnywhereLoadsAsOnePiece) {
  struct Case {
    std::uint32_t width, height, pixelType;
  };
  for (const Case c : {Case{5, 3, kPixelTypeColour}, Case{4, 7, kPixelTypeGrey},
                       Case{2, 2, kPixelTypeColour}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Bytes file = EncodedFile(c.width, c.height, c.pixelType);
    const Bytes expected = ExpectedRgb(file);
    for (std::size_t split = 0; split <= file.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      ImageLoad load;
      const std::span<const std::uint8_t> bytes(file);
      // True from the piece in which the 36th byte arrives, and only then.
      EXPECT_EQ(load.Append(bytes.first(split)), split >= kWaveHeaderSize);
      EXPECT_EQ(load.header().has_value(), split >= kWaveHeaderSize);
      EXPECT_EQ(load.Append(bytes.subspan(split)), split < kWaveHeaderSize);
      ASSERT_TRUE(load.header().has_value());
      EXPECT_EQ(FinishIntoPaddedRows(load, c.width, c.height), expected);
    }
  }
}

TEST(DesktopLoad, BytesAfterTheImageAreNotNeeded) {
  Bytes file = EncodedFile(5, 3, kPixelTypeColour);
  const Bytes expected = ExpectedRgb(file);
  file.insert(file.end(), 100000, 0xEE);
  ImageLoad load;
  load.Append(file);
  EXPECT_EQ(FinishIntoPaddedRows(load, 5, 3), expected);
}

TEST(DesktopLoad, PixelLimitHoldsToThePixel) {
  const LoadLimits limits{.maxPixels = 15};
  {
    ImageLoad load(limits);
    load.Append(EncodedFile(3, 5, kPixelTypeColour));  // 15 pixels
    EXPECT_EQ(FinishIntoPaddedRows(load, 3, 5).size(), 15u * 3);
  }
  const Bytes file = EncodedFile(4, 4, kPixelTypeGrey);  // 16 pixels
  ImageLoad load(limits);
  try {
    load.Append(std::span(file).first(kWaveHeaderSize));
    FAIL() << "a 16-pixel image passed a limit of 15";
  } catch (const LoadRefused& e) {
    EXPECT_EQ(e.reason(), LoadRefused::Reason::AboveLimits);
    EXPECT_NE(std::string(e.what()).find("4 x 4"), std::string::npos) << e.what();
  }
}

TEST(DesktopLoad, MemoryLimitCountsThePixelsGtkGets) {
  // Besides the file and the decode's working memory, a load holds the
  // decoder's words (4 bytes a pixel) and the RGB copy for GTK (3): a limit
  // with room for the words and half the copy is too small.
  const Bytes file = EncodedFile(400, 400, kPixelTypeColour, /*smooth=*/true);
  constexpr std::uint64_t kPixels = 400 * 400;
  const std::uint64_t decode =
      DecodeWorkingMemory(ParseWaveHeader(std::span(file).first<kWaveHeaderSize>()));
  const std::uint64_t tooSmall = file.size() + decode + kPixels * 4 + kPixels * 3 / 2;
  {
    ImageLoad load(LoadLimits{.maxMemory = tooSmall});
    EXPECT_THROW(load.Append(file), LoadRefused);
  }
  ImageLoad load(LoadLimits{.maxMemory = tooSmall + kPixels * 2});
  load.Append(file);
  EXPECT_EQ(FinishIntoPaddedRows(load, 400, 400), ExpectedRgb(file));
}

TEST(DesktopLoad, AFileEndingInsideItsHeaderIsRefusedAtTheEnd) {
  const Bytes file = EncodedFile(5, 3, kPixelTypeColour);
  ImageLoad load;
  EXPECT_FALSE(load.Append(std::span(file).first(35)));
  try {
    load.Finish([](std::uint32_t, std::uint32_t) -> RgbTarget {
      ADD_FAILURE() << "no image without a header";
      return {};
    });
    FAIL() << "a 35-byte file loaded";
  } catch (const LoadRefused& e) {
    EXPECT_EQ(e.reason(), LoadRefused::Reason::Truncated);
  }
}

}  // namespace
}  // namespace wave::desktop

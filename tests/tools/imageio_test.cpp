// The image-file library of the tool: PNG, JPEG and PGM/PPM readers and
// writers, including damaged and hostile input.
#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "imageio/image.hpp"
#include "test_images.hpp"

namespace {

using imageio::Image;
using imageio::ImageFormatError;
using testimages::Bytes;

Image MakeImage(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.samples.resize(std::size_t{width} * height * channels);
  for (std::size_t i = 0; i < image.samples.size(); ++i)
    image.samples[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xFF);
  return image;
}

void ExpectSameImage(const Image& a, const Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.samples, b.samples);
}

// The readers' message for a file, or "" when it was read.
std::string RefusalOf(const Bytes& bytes, const imageio::Limits& limits = {}) {
  try {
    imageio::ReadImage(bytes, limits);
    return "";
  } catch (const ImageFormatError& e) {
    return e.what();
  }
}

TEST(ImageIo, PngAndPnmWritersRoundTripGreyAndColour) {
  for (std::uint32_t channels : {1u, 3u}) {
    const Image image = MakeImage(13, 7, channels);
    ExpectSameImage(imageio::ReadPng(imageio::WritePng(image)), image);
    ExpectSameImage(imageio::ReadPnm(imageio::WritePnm(image)), image);
    ExpectSameImage(imageio::ReadImage(imageio::WritePng(image)), image);
  }
  const Bytes pgm = imageio::WritePnm(MakeImage(2, 1, 1));
  EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + 11), "P5\n2 1\n255\n");
}

TEST(ImageIo, PngWrittenRowByRowIsWritePngsFile) {
  const std::string dir = ::testing::TempDir();
  for (std::uint32_t channels : {1u, 3u}) {
    const Image image = MakeImage(13, 7, channels);
    const std::string path = dir + "/rows" + std::to_string(channels) + ".png";
    {
      imageio::OutputFile file(path);
      imageio::PngRowWriter rows(file, image.width, image.height, channels);
      const std::size_t rowBytes = std::size_t{image.width} * channels;
      for (std::uint32_t y = 0; y < image.height; ++y)
        rows.WriteRow(std::span(image.samples).subspan(y * rowBytes, rowBytes));
      EXPECT_THROW(rows.WriteRow(std::span(image.samples).first(rowBytes)), std::invalid_argument);
      rows.Finish();
      file.Close();
    }
    EXPECT_EQ(testimages::ReadFile(path), imageio::WritePng(image));
    ExpectSameImage(imageio::ReadPng(testimages::ReadFile(path)), image);
  }
  // Wrong rows and missing rows are refused; a file that cannot take the
  // bytes is the file's own error, not libpng's.
  {
    imageio::OutputFile file(dir + "/short.png");
    imageio::PngRowWriter rows(file, 4, 2, 1);
    EXPECT_THROW(rows.WriteRow(Bytes(3)), std::invalid_argument);
    rows.WriteRow(Bytes(4));
    EXPECT_THROW(rows.Finish(), std::invalid_argument);
  }
  // The rows are incompressible, so libpng writes as it goes and the file's
  // failure shows during the rows (the file is never closed by hand here):
  // it comes out of WriteRow, after libpng's jump back, as the FileError.
  imageio::OutputFile full("/dev/full");
  imageio::PngRowWriter rows(full, 1000, 500, 3);
  auto writeRows = [&rows] {
    Bytes row(3000);
    std::uint32_t noise = 1;
    for (int y = 0; y < 500; ++y) {
      for (std::uint8_t& b : row) {
        noise = noise * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(noise >> 24);
      }
      rows.WriteRow(row);
    }
  };
  EXPECT_THROW(writeRows(), imageio::FileError);
}

TEST(ImageIo, PngColourTypesBecomeGreyOrRgbWithoutAlpha) {
  // RGBA: alpha is dropped, not blended.
  Image rgba = imageio::ReadPng(
      testimages::MakePng(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {10, 20, 30, 0, 40, 50, 60, 128}));
  EXPECT_EQ(rgba.channels, 3u);
  EXPECT_EQ(rgba.samples, (Bytes{10, 20, 30, 40, 50, 60}));

  // Grey with alpha stays grey.
  Image greyAlpha =
      imageio::ReadPng(testimages::MakePng(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {7, 0, 200, 255}));
  EXPECT_EQ(greyAlpha.channels, 1u);
  EXPECT_EQ(greyAlpha.samples, (Bytes{7, 200}));

  // 16-bit samples are scaled to 8 bits with rounding.
  Image grey16 = imageio::ReadPng(
      testimages::MakePng(4, 1, PNG_COLOR_TYPE_GRAY, 16, {0, 65535, 257 * 100, 32896}));
  EXPECT_EQ(grey16.samples, (Bytes{0, 255, 100, 128}));

  // Low bit depths expand to the full range.
  Image grey1 = imageio::ReadPng(testimages::MakePng(3, 1, PNG_COLOR_TYPE_GRAY, 1, {1, 0, 1}));
  EXPECT_EQ(grey1.samples, (Bytes{255, 0, 255}));

  // Palettes expand to RGB.
  Image palette = imageio::ReadPng(testimages::MakePng(
      3, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0, 1}, false, {9, 8, 7, 250, 128, 3}));
  EXPECT_EQ(palette.channels, 3u);
  EXPECT_EQ(palette.samples, (Bytes{250, 128, 3, 9, 8, 7, 250, 128, 3}));
}

TEST(ImageIo, HighlyCompressedPngIsNotMistakenForAShortOne) {
  // 2000 x 2000 of one grey value deflates to a few kilobytes.
  const Image flat = imageio::ReadPng(testimages::MakePng(
      2000, 2000, PNG_COLOR_TYPE_GRAY, 8, std::vector<std::uint32_t>(2000 * 2000, 77)));
  EXPECT_EQ(flat.samples, Bytes(2000 * 2000, 77));
  const Image bilevel = imageio::ReadPng(testimages::MakePng(
      4000, 500, PNG_COLOR_TYPE_GRAY, 1, std::vector<std::uint32_t>(4000 * 500, 1)));
  EXPECT_EQ(bilevel.samples, Bytes(4000 * 500, 255));
}

TEST(ImageIo, InterlacedPngReadsLikeAPlainOne) {
  std::vector<std::uint32_t> samples(11 * 9 * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i * 11) & 0xFF;
  const Image plain = imageio::ReadPng(testimages::MakePng(11, 9, PNG_COLOR_TYPE_RGB, 8, samples));
  const Image interlaced =
      imageio::ReadPng(testimages::MakePng(11, 9, PNG_COLOR_TYPE_RGB, 8, samples, true));
  ExpectSameImage(interlaced, plain);
}

TEST(ImageIo, DamagedPngIsRefused) {
  const Bytes png = imageio::WritePng(MakeImage(32, 32, 3));
  // Cut anywhere: inside the signature, the header, the data, before IEND's
  // data is needed.
  for (std::size_t keep : {std::size_t{10}, std::size_t{30}, png.size() / 2, png.size() - 20}) {
    Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_NE(RefusalOf(cut), "") << "kept " << keep << " bytes";
  }
  // A flipped bit in the image data breaks the chunk's CRC.
  Bytes flipped = png;
  flipped[png.size() / 2] ^= 0x10;
  EXPECT_NE(RefusalOf(flipped), "");
}

TEST(ImageIo, AbsurdSizesAreRefusedBeforeAllocating) {
  // Headers that announce far more pixels than the data could hold.
  EXPECT_NE(RefusalOf(testimages::PngHeaderOnly(200000, 200000)).find("too large"),
            std::string::npos);
  EXPECT_NE(RefusalOf(testimages::Pnm("P6 4000000000 4000000000 255\n", {})).find("too large"),
            std::string::npos);
  // A size within the limits that the data cannot fill: deflate expands at
  // most about 1032 to 1.
  EXPECT_NE(RefusalOf(testimages::PngHeaderOnly(4000, 4000)).find("too short"),
            std::string::npos);
  imageio::Limits small;
  small.maxSide = 64;
  small.maxPixels = 64 * 64;
  EXPECT_NE(RefusalOf(imageio::WritePng(MakeImage(65, 2, 1)), small).find("too large"),
            std::string::npos);
  EXPECT_NE(RefusalOf(imageio::WritePnm(MakeImage(2, 65, 3)), small).find("too large"),
            std::string::npos);
  const Bytes jpeg = testimages::MakeJpeg(80, 8, 1, Bytes(80 * 8, 100));
  EXPECT_NE(RefusalOf(jpeg, small).find("too large"), std::string::npos);
  // Within the limits the same files read.
  EXPECT_EQ(RefusalOf(jpeg), "");
}

TEST(ImageIo, PnmHeaderFormsAndScaling) {
  // Comments and any white space between the fields.
  const Image commented =
      imageio::ReadPnm(testimages::Pnm("P5\n# made by hand\n3\t1 # width height\n255\r", {1, 2, 3}));
  EXPECT_EQ(commented.samples, (Bytes{1, 2, 3}));
  // 16-bit big-endian samples and other maximum values scale with rounding.
  const Image deep = imageio::ReadPnm(
      testimages::Pnm("P5 3 1 65535\n", {0x00, 0x00, 0xFF, 0xFF, 0x64, 0x64}));
  EXPECT_EQ(deep.samples, (Bytes{0, 255, 100}));
  const Image ten = imageio::ReadPnm(testimages::Pnm("P5 4 1 10\n", {0, 1, 5, 10}));
  EXPECT_EQ(ten.samples, (Bytes{0, 26, 128, 255}));
  // Samples above the maximum count as the maximum.
  const Image over = imageio::ReadPnm(testimages::Pnm("P5 1 1 10\n", {200}));
  EXPECT_EQ(over.samples, (Bytes{255}));
  // PPM keeps its channels interleaved.
  const Image colour = imageio::ReadPnm(testimages::Pnm("P6 1 1 255\n", {5, 6, 7}));
  EXPECT_EQ(colour.channels, 3u);
  EXPECT_EQ(colour.samples, (Bytes{5, 6, 7}));
}

TEST(ImageIo, PnmReadFromItsOwnBufferIsTheSameImage) {
  // The reader that takes over the file's buffer (what LoadImage uses)
  // against the one that copies: 8-bit files move their samples to the
  // front, other depths scale, refusals say the same.
  const Bytes files[] = {
      testimages::Pnm("P5\n# made by hand\n3\t1 # width height\n255\r", {1, 2, 3}),
      testimages::Pnm("P6 2 1 255\n", {5, 6, 7, 8, 9, 10, 11, 12}),  // bytes after the data
      testimages::Pnm("P5 3 1 65535\n", {0x00, 0x00, 0xFF, 0xFF, 0x64, 0x64}),
      testimages::Pnm("P5 4 1 10\n", {0, 1, 5, 10}),
      testimages::Pnm("P5 2 2 255\n", {1, 2, 3}),
      testimages::Pnm("P5 2 2 0\n", {1, 2, 3, 4}),
  };
  for (const Bytes& file : files) {
    std::string copied, taken;
    Image a, b;
    try {
      a = imageio::ReadPnm(file);
    } catch (const ImageFormatError& e) {
      copied = e.what();
    }
    try {
      b = imageio::ReadPnm(Bytes(file));
    } catch (const ImageFormatError& e) {
      taken = e.what();
    }
    EXPECT_EQ(taken, copied);
    ExpectSameImage(b, a);
  }
  const Image colour = imageio::ReadPnm(Bytes(files[1]));
  EXPECT_EQ(colour.samples, (Bytes{5, 6, 7, 8, 9, 10}));
}

TEST(ImageIo, BadPnmIsRefusedWithItsReason) {
  struct Case {
    Bytes bytes;
    const char* reason;
  };
  const Case cases[] = {
      {testimages::Pnm("P5 2 2 255\n", {1, 2, 3}), "truncated"},
      {testimages::Pnm("P6 1 1 65535\n", {1, 2, 3, 4, 5}), "truncated"},
      {testimages::Pnm("P5 2 2 0\n", {1, 2, 3, 4}), "maximum value"},
      {testimages::Pnm("P5 2 2 65536\n", {1, 2, 3, 4}), "maximum value"},
      {testimages::Pnm("P5 0 2 255\n", {}), "empty"},
      {testimages::Pnm("P5 2 ", {}), "height"},
      {testimages::Pnm("P5 2 2 255", {}), "white space"},
      {testimages::Pnm("P5 99999999999 1 255\n", {}), "too large"},
      {testimages::Pnm("P2 1 1 255\n1\n", {}), "P2 is not supported"},
      {testimages::Pnm("GIF89a", {}), "not a PNG, JPEG"},
      {Bytes{}, "not a PNG, JPEG"},
  };
  for (const Case& c : cases) {
    const std::string reason = RefusalOf(c.bytes);
    EXPECT_NE(reason.find(c.reason), std::string::npos)
        << "input '" << std::string(c.bytes.begin(), c.bytes.end()) << "' gave '" << reason << "'";
  }
}

TEST(ImageIo, JpegGreyAndColourReadCloseToTheirSource) {
  Bytes grey(16 * 16), rgb(16 * 16 * 3);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i % 16 * 8 + 40);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i % 3 * 60 + 50);
  const Image g = imageio::ReadJpeg(testimages::MakeJpeg(16, 16, 1, grey, 100));
  ASSERT_EQ(g.channels, 1u);
  ASSERT_EQ(g.samples.size(), grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) EXPECT_NEAR(g.samples[i], grey[i], 3) << i;
  const Image c = imageio::ReadImage(testimages::MakeJpeg(16, 16, 3, rgb, 100));
  ASSERT_EQ(c.channels, 3u);
  ASSERT_EQ(c.samples.size(), rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(c.samples[i], rgb[i], 4) << i;
}

TEST(ImageIo, DamagedOrUnsupportedJpegIsRefused) {
  const Bytes jpeg = testimages::MakeJpeg(64, 64, 3, Bytes(64 * 64 * 3, 90));
  for (std::size_t keep : {std::size_t{3}, std::size_t{40}, jpeg.size() / 2, jpeg.size() - 2}) {
    Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_NE(RefusalOf(cut), "") << "kept " << keep << " bytes";
  }
  EXPECT_NE(RefusalOf(testimages::MakeJpeg(8, 8, 4, Bytes(8 * 8 * 4, 10))).find("CMYK"),
            std::string::npos);
}

TEST(ImageIo, ToGreyUsesTheCodecsLuminanceWeights) {
  Image image;
  image.width = 5;
  image.height = 1;
  image.channels = 3;
  image.samples = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 20, 30};
  const Image grey = imageio::ToGrey(image);
  EXPECT_EQ(grey.channels, 1u);
  // 76.5 rounds to the even 76; 150.45, 28.05; white stays white; 3+11.8+3.3.
  EXPECT_EQ(grey.samples, (Bytes{76, 150, 28, 255, 18}));
}

// PnmRows reads what LoadImage reads, rows at a time, and leaves every
// other file (and every faulty one) to LoadImage.
TEST(ImageIo, PnmRowsReadLoadImagesRowsAndLeaveTheRest) {
  const std::string path = testing::TempDir() + "imageio_rows.pnm";
  const std::string longComment = "P5\n#" + std::string(5000, 'x') + "\n3 1\n255\n";
  const struct {
    Bytes file;
    bool rows;  // PnmRows takes it
  } cases[] = {
      {imageio::WritePnm(MakeImage(37, 29, 3)), true},
      {imageio::WritePnm(MakeImage(5, 300, 1)), true},
      {testimages::Pnm("P6 2 1 255\n", {5, 6, 7, 8, 9, 10, 11, 12}), true},  // bytes after
      {testimages::Pnm("P5 3 1 65535\n", {0, 0, 0xFF, 0xFF, 0x64, 0x64}), false},
      {testimages::Pnm("P5 4 1 10\n", {0, 1, 5, 10}), false},
      {testimages::Pnm(longComment, {1, 2, 3}), false},  // the header past 4 KiB
      {testimages::Pnm("P5 2 2 255\n", {1, 2, 3}), false},  // cut short
      {testimages::Pnm("P5 2 2 0\n", {1, 2, 3, 4}), false},
      {imageio::WritePng(MakeImage(4, 4, 3)), false},
  };
  for (const auto& c : cases) {
    testimages::WriteFile(path, c.file);
    const std::optional<imageio::PnmRows> rows = imageio::PnmRows::Open(path);
    ASSERT_EQ(rows.has_value(), c.rows) << c.file.size() << " bytes";
    if (!rows) continue;
    const Image image = imageio::LoadImage(path);
    ASSERT_EQ(rows->width(), image.width);
    ASSERT_EQ(rows->height(), image.height);
    ASSERT_EQ(rows->channels(), image.channels);
    const std::size_t rowBytes = std::size_t{image.width} * image.channels;
    Bytes read(image.samples.size());
    for (std::uint32_t y = 0; y < image.height; y += 7)  // blocks of up to seven rows
      rows->Read(y, std::min(7u, image.height - y), read.data() + y * rowBytes);
    EXPECT_EQ(read, image.samples);
  }
  // A file cut short after it was opened; a file that is not there.
  testimages::WriteFile(path, imageio::WritePnm(MakeImage(10, 10, 1)));
  const std::optional<imageio::PnmRows> rows = imageio::PnmRows::Open(path);
  ASSERT_TRUE(rows.has_value());
  testimages::WriteFile(path, imageio::WritePnm(MakeImage(10, 5, 1)));
  Bytes row(10);
  rows->Read(2, 1, row.data());
  EXPECT_THROW(rows->Read(9, 1, row.data()), ImageFormatError);
  std::remove(path.c_str());
  EXPECT_THROW(imageio::PnmRows::Open(path), imageio::FileError);
}

TEST(ImageIo, FilesReportTheirHostErrorAndSizeLimit) {
  try {
    imageio::LoadImage("/nonexistent-dir/none.png");
    FAIL() << "no error";
  } catch (const imageio::FileError& e) {
    EXPECT_EQ(e.op(), imageio::FileError::Op::Open);
    EXPECT_EQ(e.hostError(), ENOENT);
    EXPECT_EQ(e.path(), "/nonexistent-dir/none.png");
  }
  const std::string path = testing::TempDir() + "imageio_limit.pgm";
  imageio::WriteFileBytes(path, imageio::WritePnm(MakeImage(10, 10, 1)));
  EXPECT_EQ(imageio::ReadFileBytes(path, 113).size(), 113u);  // "P5\n10 10\n255\n" + 100
  EXPECT_THROW(imageio::ReadFileBytes(path, 112), ImageFormatError);
  EXPECT_THROW(imageio::WriteFileBytes("/nonexistent-dir/out.png", Bytes{1}), imageio::FileError);
  std::remove(path.c_str());
}

}  // namespace

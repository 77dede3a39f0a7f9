// Sizes computed without writing are the written sizes; errors measured on
// one channel and through the decoder agree with what the decoder shows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "imageio/image.hpp"
#include "rate/measure.hpp"
#include "rate/search.hpp"
#include "wave/wave.hpp"

namespace rate = wave::rate;

namespace {

const std::string kPhoto = WAVE_SOURCE_DIR "/samples/astronaut.png";

rate::Picture PhotoPicture(bool grey) {
  imageio::Image image = imageio::LoadImage(kPhoto);
  if (grey) image = imageio::ToGrey(image);
  return rate::PictureFromSamples(image.width, image.height, image.channels, image.samples);
}

TEST(Measure, FileBytesAreTheWrittenSize) {
  for (bool grey : {false, true}) {
    const rate::Picture picture = PhotoPicture(grey);
    for (std::uint32_t levels : {0u, 3u, 6u}) {
      const rate::Analysis a = rate::Analyse(picture, levels);
      rate::Scratch scratch;
      for (double slope : {0.5, 3000.0})
        for (std::int32_t bits : {1, 4, 8}) {
          const std::vector<std::int32_t> widths(a.channels, bits);
          // Refining never changes the size (a quantiser test shows it).
          const rate::Encoded e = rate::BuildAtSlope(a, widths, slope, false);
          EXPECT_EQ(rate::EncodedBytes(e, scratch), rate::FileImage(e).size())
              << "grey " << grey << " levels " << levels << " slope " << slope << " bits " << bits;
        }
    }
  }
}

TEST(Measure, FileErrorIsTheDecodersAndChannelErrorsAddUpToIt) {
  const rate::Picture picture = PhotoPicture(false);
  const rate::Analysis a = rate::Analyse(picture, 5);
  const rate::Encoded e = rate::BuildAtSlope(a, {6, 5, 5}, 40.0);
  const std::string path = testing::TempDir() + "/rate_measure_" + std::to_string(::getpid()) + ".zeq";
  rate::WriteEncoded(path, e);
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::DecodeImage(pixels, header, path, true);
  std::filesystem::remove(path);
  double sum = 0;
  for (std::size_t i = 0; i < picture.PixelCount(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = pixels[4 * i + 2 - c] - picture.planes[c][i];
      sum += d * d;
    }
  const std::vector<std::uint8_t> file = rate::FileImage(e);
  EXPECT_EQ(rate::DecodedSquaredError(file, picture), sum);
  // The weighted channel errors predict the picture's error up to the
  // rounding and clamping of the samples and the colour errors' cross terms.
  rate::Scratch scratch;
  double predicted = 0;
  for (std::uint32_t c = 0; c < 3; ++c)
    predicted += a.weight[c] * rate::ChannelSquaredError(a, c, e.channel[c], scratch);
  EXPECT_NEAR(predicted / sum, 1.0, 0.15);
  EXPECT_NEAR(rate::Psnr(sum, 3 * picture.PixelCount()),
              10 * std::log10(255.0 * 255.0 * 3 * picture.PixelCount() / sum), 1e-12);
}

}  // namespace

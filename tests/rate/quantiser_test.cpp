// The encoder's quantiser: the plain setting is the library's quantiser, the
// zero-stretch costs are the coder's, clipping and dropping do what they
// promise, and every code fits its width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imageio/image.hpp"
#include "rate/analysis.hpp"
#include "rate/measure.hpp"
#include "rate/quantiser.hpp"
#include "wave/wave.hpp"

namespace rate = wave::rate;

namespace {

const std::string kPhoto = WAVE_SOURCE_DIR "/samples/astronaut.png";

const rate::Picture& Photo() {
  static const rate::Picture picture = [] {
    const imageio::Image image = imageio::LoadImage(kPhoto);
    return rate::PictureFromSamples(image.width, image.height, image.channels, image.samples);
  }();
  return picture;
}

TEST(Quantiser, PlainSettingIsTheLibrarysQuantiser) {
  const rate::Analysis a = rate::Analyse(Photo(), 4);
  // A grey picture with an empty approximation too: 6 x 5 at 2 levels.
  rate::Picture small;
  small.width = 6;
  small.height = 5;
  small.channels = 1;
  for (int i = 0; i < 30; ++i) small.planes[0].push_back((i * 37) % 256);
  const rate::Analysis b = rate::Analyse(small, 2);
  for (const rate::Analysis* analysis : {&a, &b})
    for (std::uint32_t c = 0; c < analysis->channels; ++c)
      for (int bits : {1, 3, 8}) {
        rate::QuantiserSettings settings;
        settings.bits = bits;
        settings.lambda = 0;
        settings.clip = false;
        settings.dropIsolated = false;
        rate::ChannelCodes mine;
        rate::QuantizeChannel(*analysis, c, settings, mine);
        std::vector<std::int32_t> codes(analysis->PixelCount());
        std::vector<double> scales(analysis->levels + 2);
        wave::QuantizePlane(analysis->coefficients[c], codes, analysis->width, analysis->height,
                            static_cast<int>(analysis->levels), bits, scales);
        EXPECT_EQ(mine.codes, codes) << "channel " << c << " bits " << bits;
        EXPECT_EQ(mine.scales, scales) << "channel " << c << " bits " << bits;
      }
}

TEST(Quantiser, ZeroStretchBitsAreWhatTheCoderWrites) {
  for (int bits = 1; bits <= 8; ++bits)
    for (std::uint32_t k = 0; k < 2200; k += (k < 80 ? 1 : 37)) {
      // A code, k zeros, then two codes so that the stretch never reaches the
      // plane's last code.
      std::vector<std::int32_t> plane(k + 3, 0);
      plane[0] = 1;
      plane[k + 1] = -1;
      plane[k + 2] = 1;
      std::vector<std::uint8_t> symbols(plane.size()), values(plane.size());
      std::uint32_t symbolCount = 0, valueCount = 0;
      wave::EncodeCodes(plane, symbols, symbolCount, values, valueCount,
                        static_cast<std::uint32_t>(plane.size()), 1, bits);
      const std::uint64_t total = 2ull * symbolCount + std::uint64_t(bits) * valueCount;
      EXPECT_EQ(rate::ZeroStretchBits(k, bits), total - 3 * (2 + bits))
          << "bits " << bits << " zeros " << k;
    }
}

// Squared error of a channel's codes against its coefficients.
double CoefficientError(const rate::Analysis& a, std::uint32_t c, const rate::ChannelCodes& codes) {
  std::vector<double> back(a.PixelCount());
  wave::DequantizePlane(codes.codes, back, a.width, a.height, static_cast<int>(a.levels),
                        codes.scales);
  double sum = 0;
  for (std::size_t i = 0; i < back.size(); ++i) {
    const double d = back[i] - a.coefficients[c][i];
    sum += d * d;
  }
  return sum;
}

TEST(Quantiser, ClippingAnOutlierBuysPrecisionForTheRest) {
  // Noise with one spike: the plain scale spends the whole code range on it.
  rate::Picture picture;
  picture.width = picture.height = 64;
  picture.channels = 1;
  std::mt19937 random(7);
  for (int i = 0; i < 64 * 64; ++i) picture.planes[0].push_back(100 + random() % 40);
  picture.planes[0][64 * 20 + 21] = 255;
  const rate::Analysis a = rate::Analyse(picture, 2);
  rate::QuantiserSettings settings;
  settings.bits = 3;
  settings.dropIsolated = false;
  settings.clip = false;
  rate::ChannelCodes plain, clipped;
  rate::QuantizeChannel(a, 0, settings, plain);
  settings.clip = true;
  rate::QuantizeChannel(a, 0, settings, clipped);
  EXPECT_GT(clipped.scales[0], plain.scales[0]);  // the finest group clips
  EXPECT_LT(CoefficientError(a, 0, clipped), 0.8 * CoefficientError(a, 0, plain));
  for (std::int32_t code : clipped.codes) EXPECT_LE(std::abs(code), 7);
}

TEST(Quantiser, CodesThatBreakZeroRunsAreDroppedWhenThatPays) {
  // A flat picture with one small bump: its detail codes stand alone among
  // zeros. A zero saves `bits` bits by the plain rule; inside a stretch of
  // zeros it saves the code and the split of the run as well.
  rate::Picture picture;
  picture.width = picture.height = 64;
  picture.channels = 1;
  picture.planes[0].assign(64 * 64, 100);
  picture.planes[0][64 * 40 + 41] += 12;
  const rate::Analysis a = rate::Analyse(picture, 1);
  rate::QuantiserSettings settings;
  settings.bits = 8;
  settings.lambda = 3.0;  // keeps the bump's codes by the plain rule
  settings.clip = false;
  settings.dropIsolated = false;
  rate::ChannelCodes kept, dropped;
  rate::QuantizeChannel(a, 0, settings, kept);
  settings.dropIsolated = true;
  rate::QuantizeChannel(a, 0, settings, dropped);
  rate::Scratch scratch;
  const auto nonZero = [](const rate::ChannelCodes& c) {
    return std::count_if(c.codes.begin(), c.codes.end(), [](std::int32_t v) { return v != 0; });
  };
  EXPECT_LT(nonZero(dropped), nonZero(kept));
  const std::uint64_t keptBytes = rate::ChannelBytes(kept, 64, 64, scratch);
  const std::uint64_t droppedBytes = rate::ChannelBytes(dropped, 64, 64, scratch);
  EXPECT_LT(droppedBytes, keptBytes);
  // ... and only where the error it adds is worth less than the bits saved.
  const double added = CoefficientError(a, 0, dropped) - CoefficientError(a, 0, kept);
  EXPECT_GT(added, 0);
  EXPECT_LT(added, settings.lambda * 8.0 * static_cast<double>(keptBytes - droppedBytes));
}

TEST(Quantiser, EveryCodeFitsItsWidthAndMoreLambdaMeansFewerCodes) {
  const rate::Analysis a = rate::Analyse(Photo(), 5);
  for (std::uint32_t c = 0; c < 3; ++c)
    for (int bits : {1, 2, 5, 8}) {
      std::int64_t previous = -1;
      for (double lambda : {400.0, 40.0, 4.0, 0.0}) {
        rate::QuantiserSettings settings;
        settings.bits = bits;
        settings.lambda = lambda;
        rate::ChannelCodes codes;
        rate::QuantizeChannel(a, c, settings, codes);
        std::int64_t nonZero = 0;
        for (std::int32_t code : codes.codes) {
          ASSERT_LE(std::abs(code), (1 << bits) - 1);
          nonZero += code != 0;
        }
        EXPECT_GE(nonZero, previous) << "channel " << c << " bits " << bits << " lambda " << lambda;
        previous = nonZero;
      }
    }
}

}  // namespace

namespace {

TEST(Quantiser, RefiningKeepsTheZerosAndTheSizeAndLowersTheDecodedError) {
  const rate::Analysis a = rate::Analyse(Photo(), 4);
  rate::Scratch scratch;
  for (std::uint32_t c = 0; c < 3; ++c) {
    rate::QuantiserSettings settings;
    settings.bits = c == 0 ? 6 : 5;
    settings.lambda = 60;
    rate::ChannelCodes codes;
    rate::QuantizeChannel(a, c, settings, codes);
    const rate::ChannelCodes before = codes;
    const double errorBefore = rate::ChannelSquaredError(a, c, codes, scratch);
    const double error = rate::RefineCodes(a, c, codes, 3);
    EXPECT_EQ(error, rate::ChannelSquaredError(a, c, codes, scratch));
    EXPECT_LT(error, 0.95 * errorBefore) << "channel " << c;
    EXPECT_EQ(codes.scales, before.scales);
    for (std::size_t i = 0; i < codes.codes.size(); ++i) {
      ASSERT_EQ(codes.codes[i] == 0, before.codes[i] == 0) << i;
      ASSERT_LE(std::abs(codes.codes[i]), (1 << settings.bits) - 1);
    }
    EXPECT_EQ(rate::ChannelBytes(codes, a.width, a.height, scratch),
              rate::ChannelBytes(before, a.width, a.height, scratch));
  }
}

}  // namespace

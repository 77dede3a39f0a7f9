// The finished file is made again from the picture's bytes, strip by strip,
// into narrow codes: the same codes and bytes as the whole plane's exact
// analysis quantised, refined and written the plain way.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "rate/analysis.hpp"
#include "rate/final.hpp"
#include "rate/measure.hpp"
#include "rate/quantiser.hpp"
#include "rate/strips.hpp"

namespace rate = wave::rate;

namespace {

// Smooth areas, edges and noise, so that every group has zeros, small and
// large codes.
rate::Picture TestPicture(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                          unsigned seed) {
  // The noise is drawn in one fixed order, channel by channel and row by row, so a seed gives the
  // same picture each time within a build.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  rate::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    // Only the first `channels` planes get pixels; a grey picture leaves the others as they were
    // constructed.
    picture.planes[c].resize(picture.PixelCount());
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        // The sine gives 20 to 140, shifted three columns per channel, and the integer division
        // adds 0 to 48, one step every two rows. It falls back to 0 at row 97, which makes a
        // horizontal edge.
        int v = static_cast<int>(80 + 60 * std::sin((x + 3.0 * c) / 9.0) + (y % 97) / 2);
        // Raises blocks 13 wide and 29 tall. In channel 0 the block at the origin is raised, since
        // 0 + 0 + 0 is a multiple of 5, and the next one in that row starts at x = 65.
        if ((x / 13 + y / 29 + c) % 5 == 0) v += 70;
        v += noise(random);
        // The highest sum is 140 + 48 + 70 + 6 = 264, which would wrap to 8 in a byte without the
        // clamp. The lowest is 20 - 6 = 14.
        picture.planes[c][std::size_t{y} * width + x] =
            static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
  }
  return picture;
}

struct Shape {
  std::uint32_t width, height, channels, levels;
};
// Several strips, a last strip that is no multiple of the unit, odd sides,
// one strip only.
const Shape kShapes[] = {{37, 1100, 3, 3}, {64, 700, 1, 6}, {21, 97, 3, 2}, {9, 520, 1, 1}};

TEST(Finish, CodesMadeStripByStripAreTheWholePlanesQuantiser) {
  for (const Shape& shape : kShapes) {
    const rate::Picture picture = TestPicture(shape.width, shape.height, shape.channels, 5);
    const rate::Analysis whole = rate::AnalyseOnly(picture, shape.levels);
    // Each channel goes through 3 x 3 x 2 = 18 settings, and each of those is compared at both
    // thread counts.
    for (std::uint32_t c = 0; c < shape.channels; ++c)
      for (const double lambda : {0.0, 0.7, 40.0})
        for (const std::int32_t bits : {2, 5, 8})
          for (const bool drop : {true, false}) {
            rate::QuantiserSettings settings;
            settings.bits = bits;
            settings.lambda = lambda;
            settings.dropIsolated = drop;
            std::vector<double> scales;
            // The scales are chosen once, from the whole plane, and handed to both sides, so a
            // mismatch below comes from the codes and not from differing scales.
            rate::ChooseScales(whole, c, settings, scales);
            // Sized beforehand because the quantiser writes through a bare pointer.
            std::vector<std::int32_t> want(picture.PixelCount());
            rate::QuantizePlaneAtScales(whole.coefficients[c].data(), whole.width, whole.height,
                                        whole.levels, settings, scales, want.data());
            for (const unsigned threads : {1u, 3u}) {
              rate::NarrowCodes got;
              rate::FinishedCodes(picture, shape.levels, c, settings, scales, threads, got);
              // Must hold before the loop, which indexes got.codes up to want.size().
              ASSERT_EQ(got.codes.size(), want.size());
              for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got.codes[i], want[i])
                    << shape.width << " x " << shape.height << " channel " << c << " lambda "
                    << lambda << " bits " << bits << " drop " << drop << " threads " << threads
                    << " at " << i;
            }
          }
  }
}

TEST(Finish, FileIsTheWholePlanesCodesRefinedAndWritten) {
  for (const Shape& shape : kShapes) {
    const rate::Picture picture = TestPicture(shape.width, shape.height, shape.channels, 9);
    const rate::Analysis whole = rate::AnalyseOnly(picture, shape.levels);
    rate::FinishChoices choices;
    choices.levels = shape.levels;
    // Must equal the rounds passed to RefineStrip below, or the two files would be refined by
    // different amounts.
    choices.refineRounds = 3;
    rate::Encoded e;
    e.width = shape.width;
    e.height = shape.height;
    e.levels = shape.levels;
    e.channels = shape.channels;
    rate::Scratch scratch;
    for (std::uint32_t c = 0; c < shape.channels; ++c) {
      // Bits are 4, 5, 6 and lambdas 3, 1.5, 1 over the channels, so choices swapped between
      // channels would show.
      choices.settings[c].bits = 4 + static_cast<std::int32_t>(c);
      choices.settings[c].lambda = 3.0 / (c + 1);
      rate::ChooseScales(whole, c, choices.settings[c], choices.scales[c]);
      // A reference into e, so the codes quantised and then refined in place here are the ones
      // FileImage writes.
      rate::ChannelCodes& codes = e.channel[c];
      codes.bits = choices.settings[c].bits;
      codes.scales = choices.scales[c];
      codes.codes.resize(picture.PixelCount());
      rate::QuantizePlaneAtScales(whole.coefficients[c].data(), whole.width, whole.height,
                                  whole.levels, choices.settings[c], codes.scales,
                                  codes.codes.data());
      for (const rate::Strip& strip : rate::RefinementStrips(shape.height, shape.levels))
        rate::RefineStrip(picture, shape.levels, c, codes, strip, 3, scratch);
    }
    const std::vector<std::uint8_t> want = rate::FileImage(e);
    for (const unsigned threads : {1u, 2u})
      EXPECT_EQ(rate::FinishedFile(picture, choices, threads), want)
          << shape.width << " x " << shape.height << " threads " << threads;
  }
}

// The drop rule as one byte: a code goes exactly where gain < lambda *
// saved, for every count of bits saved a merge can give.
TEST(Finish, DropThresholdIsTheDropRule) {
  std::mt19937 random(1);
  // Ties and their neighbours: gain 3 with lambda 1 is not below 3, so the threshold is 4, while
  // the double just under 3 gives 3. With gain 5e9 no count tried is enough, so the threshold must
  // be at least 255.
  std::vector<std::pair<double, double>> cases = {
      {0.0, 1.0}, {1.0, 1.0}, {3.0, 1.0}, {3.0000000000000004, 1.0}, {2.9999999999999996, 1.0},
      {0.30000000000000004, 0.1}, {1e-300, 1e-300}, {5e9, 1.0}, {7.0 * 0.1, 0.1}};
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 2000; ++i) {
    // Lambda runs from 2^-20 to 2^20, spread evenly over the exponent.
    const double lambda = std::exp2(unit(random) * 40 - 20);
    // Gains at and around whole multiples of lambda, as the rule sees them.
    const double k = std::floor(unit(random) * 70);
    // The same product as the rule's own lambda * saved, so it ties exactly at saved = k and the
    // threshold is k + 1. One double lower, in the next case, it is k.
    cases.push_back({lambda * k, lambda});
    cases.push_back({std::nextafter(lambda * k, 0.0), lambda});
    // Gains up to 300 lambdas, so some lie beyond every count tried below.
    cases.push_back({lambda * unit(random) * 300, lambda});
  }
  for (const auto& [gain, lambda] : cases) {
    const int threshold = rate::DropThreshold(gain, lambda);
    for (int saved = 0; saved < 255; ++saved)
      ASSERT_EQ(saved >= threshold, gain < lambda * saved)
          << "gain " << gain << " lambda " << lambda << " saved " << saved;
  }
}

}  // namespace

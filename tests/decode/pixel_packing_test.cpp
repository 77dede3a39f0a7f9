/*
 * Checks how double samples become pixel bytes: one at a time, as a grey plane, and as three
 * colour planes packed into four-byte words. The plane tests reuse halves and out-of-range
 * samples, so they expect the same clamping to 0..255 and ties to even as the single-sample test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cfenv>
#include <cstring>
#include <limits>
#include <vector>

#include "wave/decode.hpp"

namespace wave {
namespace {

TEST(SampleToByte, ClampsAndRoundsHalfToEven) {
  struct Case { double in; int out; };
  // 0.49999999999999994 is the largest double below 0.5: adding 0.5 and truncating would give 1,
  // not 0.
  const Case cases[] = {{0.0, 0},     {-0.0, 0},    {-1e-300, 0}, {-7.25, 0},  {255.0, 255},
                        {300.0, 255}, {1e308, 255}, {0.5, 0},     {1.5, 2},    {2.5, 2},
                        {254.5, 254}, {254.51, 255}, {0.49999999999999994, 0}, {127.5, 128},
                        {1e-300, 0},  {254.49999999999997, 254}};
  for (const Case& c : cases) EXPECT_EQ(SampleToByte(c.in), c.out) << c.in;
}

TEST(PixelPacking, GreyWalksEveryIndex) {
  const std::vector<double> samples = {0.5, 1.5, 2.5, 254.5, 300, -4};
  // The two spare bytes must keep 0xAA, which shows that writing stops after the last sample.
  std::vector<std::uint8_t> out(samples.size() + 2, 0xAA);
  GreyToBytes(samples, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 2, 2, 254, 255, 0, 0xAA, 0xAA}));
}

TEST(PixelPacking, ColourWordsAreZeroRedGreenBlue) {
  const std::vector<double> red = {300, 255, 0}, green = {127.5, 0, 0}, blue = {-4, 0, 1.5};
  std::vector<std::uint8_t> out(12, 0xAA);
  RgbToPixels(red, green, blue, out);
  std::uint32_t words[3];
  // Shifting bytes together, lowest first, keeps the check independent of the host's byte order.
  // Pixel 0 has blue -4 to 0, green 127.5 to 128 and red 300 to 255, hence 0x00FF8000.
  for (int i = 0; i < 3; ++i)
    words[i] = out[4 * i] | out[4 * i + 1] << 8 | out[4 * i + 2] << 16 |
               static_cast<std::uint32_t>(out[4 * i + 3]) << 24;
  EXPECT_EQ(words[0], 0x00FF8000u);
  EXPECT_EQ(words[1], 0x00FF0000u);
  EXPECT_EQ(words[2], 0x00000002u);
}

TEST(PixelPacking, IndependentOfTheCallersRoundingMode) {
  // Rounding by the caller's mode would show: 0.6 gives 0 downward or toward zero, and 3.4999
  // gives 4 upward.
  const std::vector<double> samples = {0.6, 1.5, 2.5, 3.4999, 253.7};
  const std::vector<std::uint8_t> expected = {1, 2, 2, 3, 254};
  for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    const int saved = std::fegetround();
    std::fesetround(mode);  // both the x87 and the SSE unit
    std::vector<std::uint8_t> grey(samples.size());
    GreyToBytes(samples, grey);
    std::vector<std::uint8_t> words(4 * samples.size());
    RgbToPixels(samples, samples, samples, words);
    // Read before the saved mode is put back, or the last check would see that one instead.
    const int after = std::fegetround();
    std::fesetround(saved);
    EXPECT_EQ(grey, expected) << mode;
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(words[4 * i + 1], expected[i]);
    EXPECT_EQ(after, mode) << "the caller's rounding mode is restored";
  }
}

TEST(PixelPacking, RefusesAnOutputThatIsTooSmall) {
  const std::vector<double> plane(4, 1.0);
  // Four pixels need 16 bytes, so this is one short.
  std::vector<std::uint8_t> out(15);
  EXPECT_THROW(RgbToPixels(plane, plane, plane, out), std::invalid_argument);
  std::vector<std::uint8_t> grey(3);
  EXPECT_THROW(GreyToBytes(plane, grey), std::invalid_argument);
}

}  // namespace
}  // namespace wave

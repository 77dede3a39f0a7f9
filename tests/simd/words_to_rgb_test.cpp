// Colour words to R, G, B bytes, for every set: each pixel's own bytes at
// every row length around the vector steps, into a buffer exactly as long
// as the pixels need (the sanitizer build catches a store past it).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kernels/decode_kernels.hpp"
#include "simd/kernel_sets.hpp"
#include "wave/decode.hpp"

namespace wave::testing {
namespace {

std::vector<std::uint8_t> Words(std::size_t count) {
  std::vector<std::uint8_t> words(4 * count);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint8_t>(i * 37 + count);
  return words;
}

void ExpectEachPixelsOwnBytes(const std::vector<std::uint8_t>& words, const std::uint8_t* rgb) {
  for (std::size_t i = 0; i < words.size() / 4; ++i) {
    ASSERT_EQ(rgb[3 * i], words[4 * i + 2]) << words.size() / 4 << " words, pixel " << i;
    ASSERT_EQ(rgb[3 * i + 1], words[4 * i + 1]) << words.size() / 4 << " words, pixel " << i;
    ASSERT_EQ(rgb[3 * i + 2], words[4 * i]) << words.size() / 4 << " words, pixel " << i;
  }
}

class WordsToRgbTest : public ::testing::TestWithParam<CpuSet> {};

TEST_P(WordsToRgbTest, EveryRowLengthTakesEachPixelsOwnBytes) {
  WAVE_SKIP_UNLESS_RUNS(GetParam());
  const kernels::DecodeKernels& set = kernels::DecodeKernelsOf(GetParam());
  for (std::size_t n = 0; n <= 70; ++n) {
    const std::vector<std::uint8_t> words = Words(n);
    auto rgb = std::make_unique<std::uint8_t[]>(3 * n);
    set.wordsToRgb(words.data(), rgb.get(), n);
    ExpectEachPixelsOwnBytes(words, rgb.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, WordsToRgbTest, kFastSets, SetParamName());

TEST(WordsToRgb, PublicCallConvertsWithTheActiveSetAndRefusesShortBuffers) {
  const std::vector<std::uint8_t> words = Words(9);
  std::vector<std::uint8_t> rgb(27);
  WordsToRgb(words, rgb);
  ExpectEachPixelsOwnBytes(words, rgb.data());

  std::vector<std::uint8_t> shortRgb(26);
  EXPECT_THROW(WordsToRgb(words, shortRgb), std::invalid_argument);
  const std::vector<std::uint8_t> partWord(words.begin(), words.end() - 1);
  EXPECT_THROW(WordsToRgb(partWord, rgb), std::invalid_argument);
}

}  // namespace
}  // namespace wave::testing

// The pieces the search's speed rests on give exactly what the plain ways
// give: the radix sort is std::sort's order, the lazily sorted magnitudes
// are the head of the whole sorted group whatever the order of the asks,
// the group runs are the groups, the rounding of products is the extended
// one, and reused working memory gives what fresh memory gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "rate/analysis.hpp"
#include "rate/measure.hpp"
#include "rate/quantiser.hpp"
#include "rate/search.hpp"
#include "wave/transform.hpp"
#include "common/numeric.hpp"

namespace rate = wave::rate;

namespace {

rate::Picture RandomPicture(std::mt19937& random, std::uint32_t width, std::uint32_t height,
                            std::uint32_t channels) {
  rate::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    picture.planes[c].resize(picture.PixelCount());
    for (auto& v : picture.planes[c]) v = static_cast<std::uint8_t>(random());
  }
  return picture;
}

std::vector<double> Sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end(), std::greater<>());
  return v;
}

TEST(SortLargestFirst, IsStdSortsOrderOnAdversarialInputs) {
  std::mt19937_64 random(11);
  const double denormal = std::numeric_limits<double>::denorm_min();
  std::vector<std::vector<double>> cases;
  for (std::size_t n : {0u, 1u, 4095u, 4096u, 70000u}) {
    std::vector<double> mixed(n);
    for (double& v : mixed) {
      switch (random() % 6) {
        case 0: v = 0; break;
        case 1: v = denormal * static_cast<double>(random() % 5); break;
        case 2: v = std::ldexp(1.0, static_cast<int>(random() % 2000) - 1000); break;
        case 3: v = static_cast<double>(random() % 3); break;  // many equal values
        case 4: v = std::numeric_limits<double>::max(); break;
        default: v = std::bit_cast<double>(random() >> 1); break;  // any non-negative pattern
      }
      if (std::isnan(v)) v = 1;
    }
    cases.push_back(mixed);
  }
  cases.push_back(std::vector<double>(50000, 3.25));  // every digit shared
  cases.push_back(std::vector<double>(50000, 0.0));
  std::vector<double> twoValues(50000, 1.0);  // values a single low bit apart
  for (std::size_t i = 0; i < twoValues.size(); i += 3) twoValues[i] = std::nextafter(1.0, 2.0);
  cases.push_back(twoValues);
  std::vector<double> ascending(60000);
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<double>(i) * 0.1;
  cases.push_back(ascending);
  std::vector<double> spare(7, 99.0);  // reused, of the wrong size, with stale content
  for (const auto& input : cases) {
    std::vector<double> mine = input;
    rate::SortLargestFirst(mine, spare);
    ASSERT_EQ(mine, Sorted(input)) << "size " << input.size();
  }
}

// A picture of noise and edges with flat stretches (many zero and equal
// coefficients), of odd size.
rate::Picture TestPicture(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                          unsigned seed) {
  rate::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels;
  std::mt19937 random(seed);
  for (std::uint32_t c = 0; c < channels; ++c)
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const int base = (x < width / 3) ? 40 : (y % 17 < 8 ? 200 : 90);
        const int noise = (x + y) % 5 == 0 ? static_cast<int>(random() % 60) : 0;
        picture.planes[c].push_back(std::min(255, base + noise + static_cast<int>(c) * 7));
      }
  return picture;
}

TEST(Analysis, MagnitudesAskedInAnyOrderAreTheHeadOfTheWholeSortedGroup) {
  const rate::Picture picture = TestPicture(97, 61, 3, 5);
  for (std::uint32_t levels : {0u, 2u, 4u}) {
    const rate::Analysis a = rate::Analyse(picture, levels);
    // The whole sorted group, the plain way.
    std::vector<std::vector<double>> whole(a.groupCount);
    for (std::uint32_t c = 0; c < a.channels; ++c) {
      for (auto& g : whole) g.clear();
      rate::ForEachGroupRun(a.width, a.height, a.levels,
                            [&](std::size_t begin, std::size_t count, std::uint32_t g) {
                              for (std::size_t i = begin; i < begin + count; ++i)
                                whole[g].push_back(std::fabs(a.coefficients[c][i]));
                            });
      for (std::uint32_t g = 0; g < a.groupCount; ++g) {
        const std::vector<double> sorted = Sorted(whole[g]);
        ASSERT_EQ(sorted.size(), a.groupSize[g]);
        // Up and down, and exactly at squares of magnitudes.
        const double at = sorted.empty() ? 1.0 : sorted[sorted.size() / 3];
        for (double zeroCost : {1e6, 50.0, at * at, 0.0, 400.0, 1e-4, at * at, -1.0, 2.0}) {
          const std::span<const double> head = a.LargestMagnitudes(c, g, zeroCost);
          ASSERT_LE(head.size(), sorted.size());
          ASSERT_TRUE(std::equal(head.begin(), head.end(), sorted.begin()))
              << "levels " << levels << " channel " << c << " group " << g;
          if (!sorted.empty()) {
            ASSERT_GE(head.size(), 1u);
          }
          const auto wanted = static_cast<std::size_t>(std::count_if(
              sorted.begin(), sorted.end(), [&](double m) { return m * m >= zeroCost; }));
          ASSERT_GE(head.size(), zeroCost > 0 ? wanted : sorted.size())
              << "levels " << levels << " channel " << c << " group " << g << " cost "
              << zeroCost;
        }
      }
    }
  }
}

// The analysis takes the coefficients from the channels' samples, which
// must be the codec's colour conversion: they equal RgbToYuvPlanes (and
// ForwardHaar for grey) on the picture's samples, over 65536 colours of
// an odd-sized picture.
TEST(Analysis, CoefficientsAreTheCodecsTransformOfThePicture) {
  for (const std::uint32_t channels : {1u, 3u}) {
    rate::Picture picture;
    picture.width = 259;
    picture.height = 257;
    picture.channels = channels;
    for (std::uint32_t y = 0; y < picture.height; ++y)
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        picture.planes[0].push_back(static_cast<std::uint8_t>(x));
        if (channels == 3) {
          picture.planes[1].push_back(static_cast<std::uint8_t>(y));
          picture.planes[2].push_back(static_cast<std::uint8_t>(x * 7 + y * 13));
        }
      }
    const std::size_t n = picture.PixelCount();
    std::array<std::vector<double>, 3> samples, want;
    for (std::uint32_t c = 0; c < channels; ++c) {
      samples[c].assign(picture.planes[c].begin(), picture.planes[c].end());
      want[c].resize(n);
    }
    for (const std::uint32_t levels : {0u, 3u, 7u}) {
      const rate::Analysis a = rate::Analyse(picture, levels);
      const std::uint32_t w = picture.width, h = picture.height;
      if (channels == 1)
        wave::ForwardHaar(samples[0], want[0], w, h, w, h, levels);
      else
        wave::RgbToYuvPlanes(samples[0], samples[1], samples[2], want[0], want[1], want[2], w, h,
                             w, h, levels);
      for (std::uint32_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(a.coefficients[c][i]),
                    std::bit_cast<std::uint64_t>(want[c][i]))
              << "channels " << channels << ", levels " << levels << ", channel " << c
              << ", element " << i;
    }
  }
}

// One level more analyses only the approximation further: the analysis made
// deeper in place is the deeper analysis bit for bit (its magnitudes too,
// those sorted before it among them), and going back restores the first.
TEST(Analysis, OneLevelDeeperInPlaceIsTheDeeperAnalysis) {
  std::mt19937 random(5);
  for (const auto& [w, h, levels] : {std::tuple{259u, 257u, 5u}, std::tuple{64u, 48u, 2u},
                                      std::tuple{37u, 300u, 0u}, std::tuple{16u, 9u, 3u}}) {
    const rate::Picture picture = RandomPicture(random, w, h, 3);
    rate::Analysis a = rate::Analyse(picture, levels);
    const rate::Analysis shallow = rate::Analyse(picture, levels);
    const rate::Analysis deep = rate::Analyse(picture, levels + 1);
    (void)a.LargestMagnitudes(1, 0, 4.0);  // sorted before, kept after
    rate::QuantiserSettings settings;
    settings.bits = 6;
    settings.lambda = 3;
    rate::ChannelCodes codes, want;
    rate::QuantizeChannel(a, 2, settings, codes);  // scales chosen before, kept where they hold
    const rate::Approximation kept = rate::CopyApproximation(a);
    rate::AnalyseOneLevelDeeper(a);
    const auto same = [&](const rate::Analysis& fresh, const char* what) {
      rate::QuantizeChannel(a, 2, settings, codes);
      rate::Analysis copy = fresh;
      rate::QuantizeChannel(copy, 2, settings, want);
      ASSERT_EQ(codes.scales, want.scales) << what;
      ASSERT_EQ(codes.codes, want.codes) << what;
      const rate::Analysis& want = fresh;
      ASSERT_EQ(a.levels, want.levels) << what;
      ASSERT_EQ(a.groupSize, want.groupSize) << what;
      for (std::uint32_t c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < want.coefficients[c].size(); ++i)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(a.coefficients[c][i]),
                    std::bit_cast<std::uint64_t>(want.coefficients[c][i]))
              << what << " " << w << " x " << h << " channel " << c << " at " << i;
        for (std::uint32_t g = 0; g < want.groupCount; ++g) {
          const auto got = a.LargestMagnitudes(c, g, 1.0);
          const auto expected = want.LargestMagnitudes(c, g, 1.0);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin(),
                                 got.begin() + std::min(got.size(), expected.size())))
              << what << " group " << g;
        }
      }
    };
    same(deep, "deeper");
    rate::RestoreApproximation(a, kept);
    same(shallow, "restored");
    EXPECT_THROW(rate::RestoreApproximation(a, kept), std::invalid_argument);
  }
}

TEST(Analysis, GroupRunsAreTheRegionsGroups) {
  for (const auto& [w, h, levels] : {std::tuple{97u, 61u, 4u}, std::tuple{8u, 8u, 2u},
                                      std::tuple{5u, 40u, 3u}, std::tuple{33u, 1u, 1u},
                                      std::tuple{16u, 9u, 6u}, std::tuple{12u, 12u, 40u}}) {
    // The group of an element: the last of the regions 1..levels+1 that
    // holds it, painted one over the other.
    std::vector<std::uint32_t> painted(std::size_t{w} * h, 0);
    for (std::uint32_t g = 1; g <= std::min(levels + 1, 31u); ++g)
      for (std::uint32_t y = 0; y < (h >> g); ++y)
        for (std::uint32_t x = 0; x < (w >> g); ++x) painted[std::size_t{y} * w + x] = g;
    std::vector<std::uint32_t> runs(painted.size(), 99);
    std::size_t next = 0;
    rate::ForEachGroupRun(w, h, levels, [&](std::size_t begin, std::size_t count, std::uint32_t g) {
      ASSERT_EQ(begin, next);  // in plane order, nothing left out
      ASSERT_GT(count, 0u);
      std::fill_n(runs.begin() + static_cast<std::ptrdiff_t>(begin), count, g);
      next = begin + count;
    });
    EXPECT_EQ(next, painted.size());
    EXPECT_EQ(runs, painted) << w << " x " << h << " levels " << levels;
    const auto rows = rate::AxisGroups(h, levels), columns = rate::AxisGroups(w, levels);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(std::min(rows[y], columns[x]), painted[std::size_t{y} * w + x]);
  }
}

TEST(Quantiser, RoundProductIsTheExtendedRounding) {
  std::mt19937_64 random(3);
  std::vector<std::pair<double, double>> cases;
  for (int i = 0; i < 200000; ++i) {
    // Products near halves and integers, small and large, both signs.
    const double target = static_cast<double>(static_cast<int>(random() % 600) - 300) +
                          (random() % 2 ? 0.5 : 0.0);
    const double x = std::ldexp(static_cast<double>(random() % 100000 + 1), -(int)(random() % 30));
    double s = target / x;
    for (int k = static_cast<int>(random() % 5); k > 0; --k)
      s = random() % 2 ? std::nextafter(s, 1e300) : std::nextafter(s, -1e300);
    cases.emplace_back(s, random() % 3 ? x : -x);
  }
  cases.emplace_back(0.5, 1.0);
  cases.emplace_back(1.5, 1.0);
  cases.emplace_back(2.5, -1.0);
  cases.emplace_back(0x1p30, 3.75);  // beyond the double shortcut
  cases.emplace_back(1e200, 1e150);  // beyond every double integer
  cases.emplace_back(0.0, 5.0);
  for (const auto& [s, x] : cases) {
    // The extended product rounded half to even; from 2^63 up it is an
    // integer already (and 1e350 stores as infinity).
    using wave::numeric::Ext;
    const Ext product = Ext(s) * x;
    const double wanted = std::fabs(static_cast<double>(product)) < 0x1p62
                              ? static_cast<double>(wave::numeric::RoundHalfEvenClamped(
                                    product, INT64_MIN, INT64_MAX))
                              : static_cast<double>(product);
    const double mine = rate::RoundProduct(s, x);
    ASSERT_EQ(mine, wanted) << s << " * " << x;
  }
}

TEST(Scratch, ReusedAcrossPicturesOfOtherSizesGivesWhatFreshMemoryGives) {
  const rate::Picture big = TestPicture(97, 61, 3, 1);
  const rate::Picture small = TestPicture(13, 9, 1, 2);
  const rate::Picture wide = TestPicture(120, 7, 3, 3);
  rate::Scratch shared;
  for (const rate::Picture* picture : {&big, &small, &wide, &big}) {
    const rate::Analysis a = rate::Analyse(*picture, 2);
    for (std::uint32_t c = 0; c < a.channels; ++c) {
      rate::QuantiserSettings settings;
      settings.bits = 5;
      settings.lambda = 3;
      rate::ChannelCodes reused, fresh;
      rate::QuantizeChannel(a, c, settings, reused);
      fresh = reused;
      const double reusedError = rate::RefineCodes(a, c, reused, 3, shared);
      const double freshError = rate::RefineCodes(a, c, fresh, 3);
      ASSERT_EQ(reused.codes, fresh.codes);
      ASSERT_EQ(reusedError, freshError);
      rate::Scratch other;
      ASSERT_EQ(rate::ChannelSquaredError(a, c, reused, shared),
                rate::ChannelSquaredError(a, c, reused, other));
      ASSERT_EQ(rate::ChannelBytes(reused, a.width, a.height, shared),
                rate::ChannelBytes(reused, a.width, a.height, other));
    }
    const rate::Encoded e = rate::BuildAtSlope(a, std::vector<std::int32_t>(a.channels, 6), 20.0);
    const std::vector<std::uint8_t> file = rate::FileImage(e);
    ASSERT_EQ(rate::DecodedSquaredError(file, *picture, shared),
              rate::DecodedSquaredError(file, *picture));
  }
}

}  // namespace

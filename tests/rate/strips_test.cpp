// A strip of rows that starts at a multiple of 2^(levels+1), analysed on
// its own, gives the whole plane's coefficients at the places
// StripRowsInLayout names: the refinement's strips see exactly the codes of
// their rows.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "rate/analysis.hpp"
#include "rate/quantiser.hpp"
#include "rate/strips.hpp"
#include "wave/coding.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace rate = wave::rate;

namespace {

// The whole plane is transformed once and each strip of its rows once more by itself. The two
// results are then compared exactly, one range of columns at a time, because the row that holds a
// strip's coefficient in the whole layout depends on the step its column belongs to.
TEST(Strips, AStripsOwnAnalysisIsTheWholePlanesAtItsPlaces) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> sample(0, 255);
  struct Size {
    std::uint32_t width, height, levels;
  };
  // Odd sides, sides that are no multiple of the strips, one strip only.
  for (const Size size : {Size{37, 1100, 3}, Size{64, 700, 6}, Size{9, 520, 1}, Size{20, 97, 2},
                          Size{33, 300, 0}}) {
    const std::uint32_t w = size.width, h = size.height, levels = size.levels;
    std::vector<double> plane(std::size_t{w} * h);
    for (double& v : plane) v = sample(random);
    std::vector<double> whole(plane.size());
    wave::ForwardHaar(plane, whole, w, h, w, h, levels);
    const std::vector<rate::Strip> strips = rate::RefinementStrips(h, levels);
    std::uint32_t covered = 0;
    for (const rate::Strip& strip : strips) {
      // Each strip has to begin where the one before it ended. With the check of the sum after the
      // loop, this shows that the strips cover the h rows without a gap or an overlap.
      EXPECT_EQ(strip.first, covered);
      // Levels count from zero, so the transform halves the rows levels + 1 times. A start at a
      // multiple of 2^(levels+1), 16 at levels 3, keeps the same rows paired at every halving,
      // whether the strip or the whole plane is transformed.
      EXPECT_EQ(strip.first % (1u << (levels + 1)), 0u);
      covered += strip.rows;
      std::vector<double> own(std::size_t{w} * strip.rows);
      wave::ForwardHaar(std::span<const double>(plane).subspan(std::size_t{strip.first} * w,
                                                               own.size()),
                        own, w, strip.rows, w, strip.rows, levels);
      for (std::uint32_t step = 0; step <= levels + 1; ++step) {
        // The steps split the columns into ranges that do not overlap. At width 37 and levels 3
        // they are 18 to 36, 9 to 17, 4 to 8, 2 to 3, and last the approximation's 0 to 1. At
        // width 64 and levels 6 the last range is empty, since 64 >> 7 is 0, and its loop compares
        // nothing.
        const std::uint32_t begin = step > levels ? 0 : w >> (step + 1);
        const std::uint32_t end = step > levels ? w >> (levels + 1) : w >> step;
        // Entry y is the row of the whole layout that holds the strip's row y for the columns of
        // this step. It serves no other step, so it is asked for again each time.
        const std::vector<std::uint32_t> map = rate::StripRowsInLayout(h, levels, strip, step);
        for (std::uint32_t y = 0; y < strip.rows; ++y)
          for (std::uint32_t x = begin; x < end; ++x)
            ASSERT_EQ(own[std::size_t{y} * w + x], whole[std::size_t{map[y]} * w + x])
                << w << " x " << h << " levels " << levels << " strip at " << strip.first
                << " row " << y << " column " << x;
      }
    }
    EXPECT_EQ(covered, h);
    // A single strip would make the comparison trivial, so the tall planes (1100, 700 and 520
    // rows) must really be divided.
    if (h >= 512) {
      EXPECT_GT(strips.size(), 1u) << h;
    }
  }
}

// The samples a strip is refined against are the channels' samples.
TEST(Strips, RowSamplesAreTheChannelsSamples) {
  std::mt19937 random(11);
  rate::Picture picture;
  picture.width = 67;
  picture.height = 9;
  picture.channels = 3;
  for (auto& plane : picture.planes) {
    plane.resize(picture.PixelCount());
    for (auto& v : plane) v = static_cast<std::uint8_t>(random());
  }
  picture.planes[1][5] = 255;
  picture.planes[2][6] = 0;
  const auto whole = rate::SamplesOfChannels(picture);
  std::array<std::vector<double>, 3> all;
  // The calls below write through bare pointers, so every buffer must already hold the four rows
  // asked for, 4 * 67 = 268 samples.
  for (auto& rows : all) rows.resize(std::size_t{picture.width} * 4);
  rate::ChannelRowSamplesAll(picture, 3, 4, {all[0].data(), all[1].data(), all[2].data()});
  for (std::uint32_t c = 0; c < 3; ++c) {
    std::vector<double> rows(std::size_t{picture.width} * 4);
    rate::ChannelRowSamples(picture, c, 3, 4, rows.data());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The rows asked for are 3 to 6, so sample i of the buffer is sample 3 * 67 + i = 201 + i of
      // the whole channel.
      ASSERT_EQ(rows[i], (*whole)[c][3 * picture.width + i]) << "channel " << c << " at " << i;
      ASSERT_EQ(all[c][i], rows[i]) << "all channels at once: channel " << c << " at " << i;
    }
  }
}


// The analysis made strip by strip on several threads is the whole plane's,
// bit for bit, with the same groups and largest magnitudes.
TEST(Strips, AnalysisInStripsIsTheWholePlanesAnalysis) {
  std::mt19937 random(3);
  struct Case {
    std::uint32_t width, height, channels, levels;
  };
  for (const Case k : {Case{37, 1100, 3, 3}, Case{64, 700, 1, 5}, Case{9, 520, 3, 1},
                       Case{20, 97, 3, 2}, Case{33, 600, 1, 0}}) {
    rate::Picture picture;
    picture.width = k.width;
    picture.height = k.height;
    picture.channels = k.channels;
    for (std::uint32_t c = 0; c < k.channels; ++c) {
      picture.planes[c].resize(picture.PixelCount());
      for (auto& v : picture.planes[c]) v = static_cast<std::uint8_t>(random());
    }
    // The reference is made from the whole plane at once, without strips or threads.
    const rate::Analysis want = rate::AnalyseOnly(picture, k.levels);
    // One thread tests the division into strips alone; three add the sharing of the strips between
    // threads, which must not change a bit.
    for (const unsigned threads : {1u, 3u}) {
      const rate::Analysis got = rate::AnalyseInStrips(picture, k.levels, threads);
      ASSERT_EQ(got.groupSize, want.groupSize);
      EXPECT_EQ(got.weight, want.weight);
      for (std::uint32_t c = 0; c < k.channels; ++c) {
        // Comparing bit patterns is stricter than comparing doubles, since 0.0 and -0.0 are equal
        // as doubles but differ here.
        for (std::size_t i = 0; i < picture.PixelCount(); ++i)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(got.coefficients[c][i]),
                    std::bit_cast<std::uint64_t>(want.coefficients[c][i]))
              << k.width << " x " << k.height << " threads " << threads << " channel " << c
              << " at " << i;
        for (std::uint32_t g = 0; g < want.groupCount; ++g)
          EXPECT_EQ(got.magnitudes[c][g].largest, want.magnitudes[c][g].largest);
      }
    }
  }
}

// Width trials of one channel measured together on a strip give what each
// gives alone, whatever the scratch held before, on the plain and the
// compact analysis: the zero-run coder's bytes for the strip's codes and the
// squared error of their decode against the strip's samples.
TEST(Strips, TrialsMeasuredTogetherAreEachAlone) {
  std::mt19937 random(5);
  rate::Picture picture;
  picture.width = 45;
  picture.height = 2100;
  picture.channels = 3;
  for (std::uint32_t c = 0; c < 3; ++c) {
    picture.planes[c].resize(picture.PixelCount());
    // Row 2, column 10 of channel 1 gives 2 * 2 + 10 * 3 = 34 plus noise of 0 to 39. The largest
    // possible value is 199 + 39 = 238, so the cast to a byte never wraps.
    for (std::size_t i = 0; i < picture.PixelCount(); ++i)  // smooth rows and some noise
      picture.planes[c][i] = static_cast<std::uint8_t>(
          (i / picture.width * (c + 1) + i % picture.width * 3) % 200 + random() % 40);
  }
  const std::uint32_t levels = 4;
  const std::uint32_t w = picture.width;
  std::vector<rate::Strip> strips = rate::TrialStrips(picture.height, levels);
  // Without strips the loops below would pass without measuring anything.
  ASSERT_FALSE(strips.empty());
  // The last strip too: 52 rows, no multiple of the rows read at a time.
  strips.push_back(rate::RefinementStrips(picture.height, levels).back());
  // 52 % 16 is 4, so a part of a batch is left over at the end. The check keeps this case in the
  // test if the strips' heights ever change.
  ASSERT_NE(strips.back().rows % 16, 0u);
  // The search's compact analysis and the plain one.
  for (const bool compactly : {false, true}) {
    const rate::Analysis analysis = rate::AnalyseInStrips(picture, levels, 1, compactly);
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
      std::vector<rate::StripTrial> trials;
      // The trials keep pointers to these vectors, so all four exist before the first pointer is
      // taken; growing the outer vector later would leave the pointers dangling.
      std::vector<std::vector<double>> scales(4);
      // The four trials have widths 8, 7, 6 and 5 bits and the same lambda.
      for (std::int32_t bits = 8, i = 0; i < 4; --bits, ++i) {
        rate::QuantiserSettings settings;
        settings.bits = bits;
        settings.lambda = 3.0;
        // The scales come from the whole channel's analysis and not from a strip, so one choice
        // serves every strip measured below.
        rate::ChooseScales(analysis, channel, settings, scales[static_cast<std::size_t>(i)]);
        trials.push_back({settings, &scales[static_cast<std::size_t>(i)]});
      }
      for (const rate::Strip& strip : strips) {
        const std::size_t n = std::size_t{w} * strip.rows;
        rate::Scratch together;
        std::vector<rate::StripPoint> got(trials.size());
        rate::MeasureStripTrials(picture, analysis, channel, trials, strip, together, got);
        // The strip's coefficients as the analysis holds them, and its
        // samples, each made once here.
        std::vector<double> coefficients(n);
        // The callback gets the strip's row y, the layout row at that holds it, and a range of
        // columns. The copy goes to the same columns of row y, which gathers the strip's scattered
        // coefficients into a plane of its own. From the compact analysis these are the rounded
        // values, the ones the trials quantise.
        rate::ForEachStripStretch(w, picture.height, levels, strip,
                                  [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                                      std::uint32_t end) {
                                    analysis.CopyRow(channel, at, begin, end,
                                                     coefficients.data() + std::size_t{y} * w +
                                                         begin);
                                  });
        std::vector<double> samples(n);
        // The samples come from the picture and not from the analysis, so with the compact
        // analysis the error also contains what its rounding costs.
        rate::ChannelRowSamples(picture, channel, strip.first, strip.rows, samples.data());
        for (std::size_t t = 0; t < trials.size(); ++t) {
          const std::string where = "compactly " + std::to_string(compactly) + " channel " +
                                    std::to_string(channel) + " strip " +
                                    std::to_string(strip.first) + " trial " + std::to_string(t);
          rate::Scratch alone;
          alone.plane.assign(7, 1e9);  // stale working memory of another size
          alone.wanted.assign(3, -1e9);
          rate::StripPoint want;
          // The same call with a span of one trial and one result measures this trial without the
          // others.
          rate::MeasureStripTrials(picture, analysis, channel, std::span(trials).subspan(t, 1),
                                   strip, alone, std::span(&want, 1));
          EXPECT_EQ(got[t].bytes, want.bytes) << where;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[t].error),
                    std::bit_cast<std::uint64_t>(want.error))
              << where;
          // The coder's own bytes for the codes, and the decode's error
          // against the whole strip's samples.
          std::vector<std::int32_t> codes(n);
          // From here the result is built again from separate steps: quantise, code and count the
          // bytes, then dequantise, invert and sum the error. This catches a mistake that
          // measuring together and measuring alone would share.
          rate::QuantizePlaneAtScales(coefficients.data(), w, strip.rows, levels,
                                      trials[t].settings, *trials[t].scales, codes.data());
          std::vector<std::uint8_t> symbols(n), values(n);
          std::uint32_t symbolCount = 0, valueCount = 0;
          wave::EncodeCodes(codes, symbols, symbolCount, values, valueCount, w, strip.rows,
                            trials[t].settings.bits);
          // The values are packed at the trial's own width, so the same count of values takes
          // fewer bytes at 5 bits than at 8.
          EXPECT_EQ(got[t].bytes,
                    wave::PackedSymbolBytes(symbolCount) +
                        wave::PackedValueBytes(
                            valueCount, static_cast<std::uint32_t>(trials[t].settings.bits)))
              << where;
          std::vector<double> decoded(n);
          const auto sw = static_cast<std::int32_t>(w);
          const auto sh = static_cast<std::int32_t>(strip.rows);
          wave::DequantizePlane(codes, decoded, w, strip.rows, static_cast<std::int32_t>(levels),
                                *trials[t].scales);
          // The inverse runs in place, with the dequantised coefficients as both input and output.
          wave::InverseHaar(decoded, decoded, sw, sh, sw, sh, static_cast<std::int32_t>(levels));
          double error = 0;
          for (std::size_t i = 0; i < n; ++i)
            error += (decoded[i] - samples[i]) * (decoded[i] - samples[i]);
          // The sums must be equal to the last bit. Floating-point addition depends on its order,
          // so a measurement that adds the squares in another order than this loop can fail here
          // although its error is as good.
          EXPECT_EQ(got[t].error, error) << where;
          // An error of zero would make the comparisons above say nothing.
          EXPECT_GT(want.error, 0.0) << where;
          // The refined trial quantises the same coefficients: refining
          // keeps every code's size.
          rate::Scratch refining;
          const rate::StripPoint refined =
              rate::RefinedStripTrial(picture, analysis, channel, trials[t].settings,
                                      *trials[t].scales, strip, 3, refining);
          // Only the bytes are compared; refining is free to change the error.
          EXPECT_EQ(refined.bytes, got[t].bytes) << where;
        }
      }
    }
  }
}

// The compact analysis keeps the approximation exactly and every other
// coefficient within half a step of its group's largest magnitude over
// 32767, with the exact largest magnitudes; one level deeper and back, its
// exact region is the deeper and the shallower analysis'.
TEST(Strips, CompactAnalysisIsTheWholePlanesWithinItsSteps) {
  std::mt19937 random(5);
  struct Case {
    std::uint32_t width, height, channels, levels;
  };
  for (const Case k : {Case{37, 1100, 3, 3}, Case{64, 700, 1, 5}, Case{20, 97, 3, 2},
                       Case{33, 600, 1, 0}}) {
    rate::Picture picture;
    picture.width = k.width;
    picture.height = k.height;
    picture.channels = k.channels;
    for (std::uint32_t c = 0; c < k.channels; ++c) {
      picture.planes[c].resize(picture.PixelCount());
      // The left half is full-range noise and the right half stays within 100 to 108, so large and
      // small detail coefficients share the groups and the small ones meet a step set by the
      // large.
      for (std::size_t i = 0; i < picture.PixelCount(); ++i)
        picture.planes[c][i] = static_cast<std::uint8_t>(i % k.width < k.width / 2
                                                             ? random() % 256
                                                             : 100 + random() % 9);
    }
    const rate::Analysis want = rate::AnalyseOnly(picture, k.levels);
    const rate::Analysis deep = rate::AnalyseOnly(picture, k.levels + 1);
    for (const unsigned threads : {1u, 3u}) {
      rate::Analysis got = rate::AnalyseInStrips(picture, k.levels, threads, true);
      // A plain analysis would meet the bounds below as well, so the test first makes sure that
      // the values are really held compactly.
      ASSERT_TRUE(got.compacted);
      ASSERT_EQ(got.groupSize, want.groupSize);
      // The lambda reads got by reference, so the same checks serve the analysis as made, one
      // level deeper and restored. The groups follow the levels of the expected analysis.
      const auto compare = [&](const rate::Analysis& expected, const char* what) {
        for (std::uint32_t c = 0; c < k.channels; ++c) {
          std::vector<double> row(k.width);
          for (std::uint32_t y = 0; y < k.height; ++y) {
            got.CopyRow(c, y, 0, k.width, row.data());
            rate::ForEachGroupRun(
                k.width, k.height, expected.levels,
                [&](std::size_t begin, std::size_t count, std::uint32_t g) {
                  // The runs cover the whole plane while row holds only row y, so runs of other
                  // rows are passed over. The index into row relies on a run ending in the row
                  // where it begins.
                  if (begin / k.width != y) return;
                  const double largest = expected.magnitudes[c][g].largest;
                  for (std::size_t i = begin; i < begin + count; ++i) {
                    const double exact = expected.coefficients[c][i];
                    const double kept = row[i - std::size_t{y} * k.width];
                    // The bound is the level count the analysis was made with, not the expected
                    // one. With 3 levels the approximation is group 4; one level deeper it splits
                    // into groups 4 and 5, and both must still be exact because they come from
                    // values that were never rounded.
                    if (g > k.levels)
                      ASSERT_EQ(kept, exact) << what << " exact group " << g << " at " << i;
                    else
                      ASSERT_LE(std::fabs(kept - exact), largest / 32767 * 0.5000001)
                          << what << " group " << g << " at " << i;
                    // Reading one element and reading the row must give the same double, for
                    // rounded and exact groups alike.
                    ASSERT_EQ(got.At(c, y, static_cast<std::uint32_t>(i % k.width)), kept);
                  }
                });
          }
          // The largest magnitudes are compared exactly even where the coefficients are rounded,
          // since the steps are derived from them.
          for (std::uint32_t g = 0; g < expected.groupCount; ++g)
            ASSERT_EQ(got.magnitudes[c][g].largest, expected.magnitudes[c][g].largest)
                << what << " group " << g;
        }
      };
      compare(want, "as made");
      // The copy must be taken before the analysis goes deeper, because that step overwrites the
      // approximation in place.
      const rate::Approximation kept = rate::CopyApproximation(got);
      rate::AnalyseOneLevelDeeper(got);
      ASSERT_EQ(got.groupSize, deep.groupSize);
      compare(deep, "one level deeper");
      rate::RestoreApproximation(got, kept);
      // Going back must restore the groups and their largest magnitudes along with the
      // coefficients, so the full comparison runs again.
      compare(want, "back");
    }
  }
}

}  // namespace

// A picture and its wavelet analysis at one level count: what every encoder
// strategy starts from.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quantise/groups.hpp"

namespace wave::rate {

// The picture to encode: one (grey) or three (red, green, blue) planes of
// samples 0..255, row-major, width x height each.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 or 3
  std::array<std::vector<std::uint8_t>, 3> planes;

  std::size_t PixelCount() const { return std::size_t{width} * height; }
};

// Interleaved 8-bit samples (1 or 3 per pixel) as a Picture.
Picture PictureFromSamples(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                           std::span<const std::uint8_t> samples);

// One channel of coded data: codes and scales as the file stores them.
struct ChannelCodes {
  std::int32_t bits = 8;
  std::vector<std::int32_t> codes;
  std::vector<double> scales;  // levels + 2
};

// The same held narrow: every code of a width of 1 to 8 bits fits 16 bits.
struct NarrowCodes {
  std::int32_t bits = 8;
  std::vector<std::int16_t> codes;
  std::vector<double> scales;  // levels + 2
};

// The samples of the file's channels (grey, or Y, U, V) before the
// analysis: what a decode of a channel is compared with. They do not depend
// on the level count, so analyses at several counts share them.
using ChannelSamples = std::array<std::vector<double>, 3>;
std::shared_ptr<const ChannelSamples> SamplesOfChannels(const Picture& picture);

// Rows first .. first + rows - 1 of one of those channels, computed from
// the picture (the same samples SamplesOfChannels gives).
void ChannelRowSamples(const Picture& picture, std::uint32_t channel, std::uint32_t first,
                       std::uint32_t rows, double* out);

// The same rows of every channel at once (one conversion of each pixel).
void ChannelRowSamplesAll(const Picture& picture, std::uint32_t first, std::uint32_t rows,
                          const std::array<double*, 3>& out);

// One sub-band group's coefficient magnitudes, largest first, sorted only as
// far as they have been asked for: `sorted` holds exactly the magnitudes
// m >= floor.
struct MagnitudeHead {
  std::vector<double> sorted;
  double floor = 0;
  double largest = 0;
};

// One sub-band group's magnitudes in kBins bins of equal width from 0 to its
// largest magnitude: how many fall in each and their sum, so that the mean
// of a bin stands for its magnitudes.
struct MagnitudeBins {
  static constexpr std::size_t kBins = std::size_t{1} << 14;
  bool made = false;
  double largest = 0;
  std::vector<std::uint32_t> count;
  std::vector<double> sum;
};

// The picture's coefficients at `levels`: the codec's own colour conversion
// and forward transform, the file's channels (grey, or Y, U, V), and what
// the strategies need to know about them.
//
// The magnitudes are sorted on demand (see LargestMagnitudes), which changes
// the analysis behind its const face: an Analysis serves one thread at a
// time.
struct Analysis {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;
  std::uint32_t channels = 0;
  std::uint32_t groupCount = 0;  // levels + 2
  std::vector<std::uint32_t> groupSize;
  std::array<std::vector<double>, 3> coefficients;
  std::shared_ptr<const ChannelSamples> reference;
  // Weight of each channel's squared sample error in the squared error of the
  // decoded picture's samples (RGB for colour).
  std::array<double, 3> weight{};
  // Per channel and group, what LargestMagnitudes has sorted so far.
  mutable std::array<std::vector<MagnitudeHead>, 3> magnitudes;

  // The search's analysis (AnalyseInStrips) keeps its coefficients
  // compactly instead of in `coefficients`: the top-left region of the
  // analysis at `compactLevels` steps (its approximation, and one step
  // deeper the next group too) exactly, in `exact`; every other
  // coefficient as a 16-bit multiple of a step that each strip chooses for
  // each group (its largest magnitude over 32767), in `compact`, in the
  // sub-band layout. The compact values serve the search; the finished
  // file is quantised from the exact analysis made again (see final.hpp).
  bool compacted = false;
  std::uint32_t compactLevels = 0;
  std::uint32_t exactWidth = 0, exactHeight = 0;
  std::array<std::vector<double>, 3> exact;           // exactWidth x exactHeight
  std::array<std::vector<std::int16_t>, 3> compact;   // width x height, 0 in the exact region
  // Per layout row and column step (0 .. compactLevels + 1), the step of
  // that row's values in those columns.
  std::array<std::vector<double>, 3> compactSteps;
  // Per group 0 .. compactLevels, the exact largest magnitude.
  std::array<std::vector<double>, 3> compactLargest;
  // Per channel and group, the magnitudes binned (for the compact form).
  mutable std::array<std::vector<MagnitudeBins>, 3> bins;

  // Elements begin .. end - 1 of row `row` of the channel's coefficients.
  void CopyRow(std::uint32_t channel, std::uint32_t row, std::uint32_t begin, std::uint32_t end,
               double* out) const;
  // Element x of row `row`.
  double At(std::uint32_t channel, std::uint32_t row, std::uint32_t x) const;
  // The group's magnitudes binned (the compact form only).
  const MagnitudeBins& Bins(std::uint32_t channel, std::uint32_t group) const;
  // Per channel, the scales the quantiser has chosen for a group at a
  // width and zero cost: trials that ask again (another level count
  // shares the group, the finished file repeats a trial) find them here.
  struct ChosenScale {
    std::uint32_t group = 0;
    std::int32_t bits = 0;
    double zeroCost = 0;
    bool clip = false;
    double scale = 0;
  };
  mutable std::array<std::vector<ChosenScale>, 3> chosenScales;

  std::size_t PixelCount() const { return std::size_t{width} * height; }
  const std::vector<double>& Reference(std::uint32_t channel) const {
    return (*reference)[channel];
  }

  // The first magnitudes of the group's coefficients in the channel, largest
  // first: every magnitude m with m * m >= zeroCost (all of them when
  // zeroCost is not above 0), at least the largest one, and perhaps a few
  // more; always the start of the group's whole sorted sequence. Not for a
  // compact analysis (see Bins).
  std::span<const double> LargestMagnitudes(std::uint32_t channel, std::uint32_t group,
                                            double zeroCost) const;
};

// The analysis at `levels`; `reference` (from SamplesOfChannels of the same
// picture) saves computing the channels' samples again.
Analysis Analyse(const Picture& picture, std::uint32_t levels,
                 std::shared_ptr<const ChannelSamples> reference = nullptr);
// The same without the channels' samples unless given (`reference` stays
// empty then): the coefficients are made a channel at a time in their own
// planes.
Analysis AnalyseOnly(const Picture& picture, std::uint32_t levels,
                     std::shared_ptr<const ChannelSamples> reference = nullptr);

// Analysis::weight for a picture of 1 or 3 channels.
std::array<double, 3> ChannelWeights(std::uint32_t channels);

// The approximation region of an analysis (levels + 1 steps deep): what
// one analysis step more works on, kept so that the deeper analysis can go
// back. The two level counts share every other coefficient.
struct Approximation {
  std::uint32_t levels = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::vector<double>, 3> coefficients;
};
Approximation CopyApproximation(const Analysis& analysis);
// The analysis at levels + 1, in place: exactly what Analyse gives at that
// count. The sorted magnitudes of the groups it shares stay.
void AnalyseOneLevelDeeper(Analysis& analysis);
// Back to the count `kept` was copied at, from the analysis one level deeper.
void RestoreApproximation(Analysis& analysis, const Approximation& kept);
// The groups' sizes and largest magnitudes at the analysis' count; the
// sorted magnitudes of groups below `unchanged` stay as they are.
void SetUpGroups(Analysis& analysis, std::uint32_t unchanged);

// Sorts non-negative doubles (no NaN, no -0) largest first, into exactly the
// sequence std::sort with std::greater<> gives; `spare` is working memory.
void SortLargestFirst(std::span<double> values, std::vector<double>& spare);

// Calls run(begin, count, group) for every stretch of a row whose elements
// share a sub-band group (0 finest detail .. levels + 1 approximation), row
// by row, left to right: the group of an element is the largest g with the
// element in the top-left (width >> g) x (height >> g) region, g at most
// levels + 1.
template <typename Run>
void ForEachGroupRun(std::uint32_t width, std::uint32_t height, std::uint32_t levels, Run&& run) {
  const auto shifted = [](std::uint32_t v, std::uint32_t g) { return g >= 32 ? 0u : v >> g; };
  const std::uint32_t top = levels + 1;
  std::uint32_t rowGroup = top;
  for (std::uint32_t y = 0; y < height; ++y) {
    while (rowGroup > 0 && y >= shifted(height, rowGroup)) --rowGroup;
    const std::size_t row = std::size_t{y} * width;
    std::uint32_t x = 0;
    for (std::uint32_t g = rowGroup + 1; g-- > 0;) {
      const std::uint32_t end = shifted(width, g);
      if (end > x) {
        run(row + x, static_cast<std::size_t>(end - x), g);
        x = end;
      }
    }
  }
}

using quantise::AxisGroups;

}  // namespace wave::rate

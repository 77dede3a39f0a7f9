/*
 * Turns a picture into channel samples and wavelet coefficients, and answers questions about
 * coefficient size per sub-band group. Samples go through the forward transform into the
 * coefficient planes; SetUpGroups then resets the per-group records that Bins and
 * LargestMagnitudes fill on demand. An analysis can move one level deeper in place and back again,
 * provided its approximation was copied beforehand. CopyRow hides whether the coefficients are
 * held as doubles or compactly. The cached magnitudes, bins and chosen scales must be reset
 * whenever the coefficients under them change.
 */
#include "rate/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

#include "kernels/encode_kernels.hpp"
#include "kernels/kernel_set.hpp"
#include "wave/transform.hpp"
#include "wave/types.hpp"
#include "common/numeric.hpp"

namespace wave::rate {

using Ext = wave::numeric::Ext;

namespace {

// The decoder's inverse colour constants: how an error in Y, U or V spreads
// into R, G and B.
constexpr double kRFromV = 1.140251;
constexpr double kBFromU = 2.028398;
// G is what remains of Y = 0.3 R + 0.59 G + 0.11 B once R and B are known, so errors in those
// terms reach it multiplied by 1 / 0.59 = 1.694915.
constexpr double kGFromRest = 1.694915;

}  // namespace

// The bit patterns of non-negative doubles sort as their values, so a radix
// sort on them gives std::sort's sequence, in linear time: least significant
// digit first, each pass stable, buckets taken from the highest down. The
// counts of every digit come from one pass over the values, and a digit
// that every value shares moves nothing.
void SortLargestFirst(std::span<double> values, std::vector<double>& spare) {
  const std::size_t n = values.size();
  // The radix passes carry a fixed cost of 6 x 2048 counters, which a short input does not repay;
  // both roads give the same sequence.
  if (n < 4096) {
    std::sort(values.begin(), values.end(), std::greater<>());
    return;
  }
  constexpr int kDigitBits = 11;
  // Rounded up: (64 + 10) / 11 = 6 digits, the top one holding just the 9 bits from bit 55 up.
  constexpr int kDigits = (64 + kDigitBits - 1) / kDigitBits;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  std::vector<std::size_t> counts(kDigits * kBuckets, 0);
  for (const double v : values) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(v);
    for (int d = 0; d < kDigits; ++d)
      ++counts[d * kBuckets + ((key >> (d * kDigitBits)) & (kBuckets - 1))];
  }
  spare.resize(n);
  double* from = values.data();
  double* to = spare.data();
  std::vector<std::size_t> start(kBuckets);
  for (int d = 0; d < kDigits; ++d) {
    const std::size_t* count = &counts[d * kBuckets];
    // A bucket holding all n values means this pass would copy them in the same order. Skipping it
    // also skips the swap, so `from` still points at the latest sequence.
    if (std::find(count, count + kBuckets, n) != count + kBuckets) continue;
    std::size_t position = 0;
    // Walking the buckets downwards gives the highest digit the first positions, which is what
    // makes the result descending.
    for (std::size_t b = kBuckets; b-- > 0;) {
      start[b] = position;
      position += count[b];
    }
    const int shift = d * kDigitBits;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = from[i];
      // The post-increment places equal digits in the order they are read. Without that stability
      // a pass would undo the order of the lower digits.
      to[start[(std::bit_cast<std::uint64_t>(v) >> shift) & (kBuckets - 1)]++] = v;
    }
    std::swap(from, to);
  }
  // After an odd number of passes that moved values the result lies in `spare` and has to be
  // copied back.
  if (from != values.data()) std::copy_n(from, n, values.data());
}

// `out` must hold rows x width doubles. A grey picture ignores `channel` and just widens its
// bytes; a colour one is gathered into one row of R, G and B doubles at a time for the kernel.
void ChannelRowSamples(const Picture& picture, std::uint32_t channel, std::uint32_t first,
                       std::uint32_t rows, double* out) {
  const std::size_t w = picture.width;
  const std::size_t begin = std::size_t{first} * w;
  if (picture.channels == 1) {
    for (std::size_t i = 0; i < std::size_t{rows} * w; ++i) out[i] = picture.planes[0][begin + i];
    return;
  }
  // The codec's own colour conversion, row by row, from the bytes widened.
  const auto& k = kernels::ActiveEncodeKernels();
  std::vector<double> rgb(3 * w);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::size_t at = begin + std::size_t{y} * w;
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t x = 0; x < w; ++x) rgb[c * w + x] = picture.planes[c][at + x];
    k.rgbToChannelRow(rgb.data(), rgb.data() + w, rgb.data() + 2 * w, out + std::size_t{y} * w,
                      w, static_cast<int>(channel));
  }
}

// For a grey picture only out[0] is written; the other two pointers are not used.
void ChannelRowSamplesAll(const Picture& picture, std::uint32_t first, std::uint32_t rows,
                          const std::array<double*, 3>& out) {
  if (picture.channels == 1) return ChannelRowSamples(picture, 0, first, rows, out[0]);
  const std::size_t w = picture.width;
  const auto& k = kernels::ActiveEncodeKernels();
  std::vector<double> rgb(3 * w);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::size_t at = (std::size_t{first} + y) * w, to = std::size_t{y} * w;
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t x = 0; x < w; ++x) rgb[c * w + x] = picture.planes[c][at + x];
    k.rgbToYuvRow(rgb.data(), rgb.data() + w, rgb.data() + 2 * w, out[0] + to, out[1] + to,
                  out[2] + to, w);
  }
}

std::shared_ptr<const ChannelSamples> SamplesOfChannels(const Picture& picture) {
  auto samples = std::make_shared<ChannelSamples>();
  const std::size_t n = picture.PixelCount();
  if (picture.channels == 1) {
    (*samples)[0].assign(picture.planes[0].begin(), picture.planes[0].end());
    return samples;
  }
  for (int c = 0; c < 3; ++c) (*samples)[c].resize(n);
  const auto& r = picture.planes[0];
  const auto& g = picture.planes[1];
  const auto& b = picture.planes[2];
  for (std::size_t i = 0; i < n; ++i) {
    const Ext y = (Ext(r[i]) * wave::numeric::kYFromR + Ext(g[i]) * wave::numeric::kYFromG) +
                  Ext(b[i]) * wave::numeric::kYFromB;
    // Y is rounded to double before U and V are formed, so both are differences from the stored Y
    // and not from its extended-precision value.
    const double ys = static_cast<double>(y);
    (*samples)[0][i] = ys;
    (*samples)[1][i] = static_cast<double>((Ext(b[i]) - static_cast<Ext>(ys)) * wave::numeric::kUScale);
    (*samples)[2][i] = static_cast<double>((Ext(r[i]) - static_cast<Ext>(ys)) * wave::numeric::kVScale);
  }
  return samples;
}

Picture PictureFromSamples(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                           std::span<const std::uint8_t> samples) {
  if (channels != 1 && channels != 3)
    throw std::invalid_argument("PictureFromSamples: 1 or 3 channels");
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels;
  const std::size_t n = picture.PixelCount();
  // Surplus samples are ignored. The samples are interleaved, so channel 1 of pixel 2 in a colour
  // picture is sample 2 * 3 + 1 = 7.
  if (samples.size() < n * channels)
    throw std::invalid_argument("PictureFromSamples: too few samples");
  for (std::uint32_t c = 0; c < channels; ++c) {
    picture.planes[c].resize(n);
    for (std::size_t i = 0; i < n; ++i) picture.planes[c][i] = samples[i * channels + c];
  }
  return picture;
}

Analysis Analyse(const Picture& picture, std::uint32_t levels,
                 std::shared_ptr<const ChannelSamples> reference) {
  if (!reference) reference = SamplesOfChannels(picture);
  return AnalyseOnly(picture, levels, std::move(reference));
}

// With a reference the transform reads from it and leaves it untouched; without one the samples
// are written into the coefficient plane and transformed in place, which avoids a second plane per
// channel.
Analysis AnalyseOnly(const Picture& picture, std::uint32_t levels,
                     std::shared_ptr<const ChannelSamples> reference) {
  Analysis a;
  a.width = picture.width;
  a.height = picture.height;
  a.levels = levels;
  a.channels = picture.channels;
  const std::uint32_t w = a.width, h = a.height;
  const std::size_t n = a.PixelCount();

  a.reference = std::move(reference);
  // The channels' samples are the codec's colour conversion of the picture:
  // their forward transforms are the file's coefficients.
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    a.coefficients[c].resize(n);
    if (a.reference) {
      wave::ForwardHaar(a.Reference(c), a.coefficients[c], w, h, w, h, levels);
    } else {
      ChannelRowSamples(picture, c, 0, h, a.coefficients[c].data());
      wave::ForwardHaar(a.coefficients[c], a.coefficients[c], w, h, w, h, levels);
    }
  }
  a.weight = ChannelWeights(a.channels);
  // Zero unchanged groups: nothing in a new analysis can be carried over.
  SetUpGroups(a, 0);
  return a;
}

// Sums the squares of each channel's gains into R, G and B. An error in Y reaches all three with a
// gain of about 1, giving about 3.00; U gives 2.028398^2 + 0.378^2, about 4.26, and V about 1.64.
std::array<double, 3> ChannelWeights(std::uint32_t channels) {
  if (channels == 1) return {1.0, 0.0, 0.0};
  const double gy = kGFromRest * 0.59, gu = kGFromRest * 0.11 * kBFromU,
               gv = kGFromRest * 0.3 * kRFromV;
  return {2.0 + gy * gy, kBFromU * kBFromU + gu * gu, kRFromV * kRFromV + gv * gv};
}

namespace {

// The exact top-left region (levels + 1 steps deep) of an analysis: where
// it lives and its row stride.
struct Region {
  double* data;
  std::size_t stride;
  std::uint32_t rows;
};
// The pointer leads into the analysis itself, so writing through it changes the coefficients;
// SetUpGroups must follow.
Region ExactRegion(Analysis& a, std::uint32_t c) {
  if (a.compacted) return {a.exact[c].data(), a.exactWidth, a.exactHeight};
  return {a.coefficients[c].data(), a.width, a.height};
}

}  // namespace

Approximation CopyApproximation(const Analysis& a) {
  Approximation kept;
  kept.levels = a.levels;
  // The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined. At
  // levels = 2 a width of 100 gives 100 >> 3 = 12 columns.
  kept.width = a.width >> std::min(a.levels + 1, 31u);
  kept.height = a.height >> std::min(a.levels + 1, 31u);
  // At a shallower count the approximation reaches beyond the exact region into 16-bit multiples
  // of a step, so a copy of it would not be exact.
  if (a.compacted && a.levels < a.compactLevels)
    throw std::invalid_argument("CopyApproximation: shallower than the exact region");
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    std::vector<double>& region = kept.coefficients[c];
    region.resize(std::size_t{kept.width} * kept.height);
    for (std::uint32_t y = 0; y < kept.height; ++y)
      a.CopyRow(c, y, 0, kept.width, region.data() + std::size_t{y} * kept.width);
  }
  return kept;
}

void AnalyseOneLevelDeeper(Analysis& a) {
  const std::uint32_t shift = std::min(a.levels + 1, 31u);
  const std::uint32_t w = a.width >> shift, h = a.height >> shift;
  if (a.compacted && a.levels < a.compactLevels)
    throw std::invalid_argument("AnalyseOneLevelDeeper: shallower than the exact region");
  // The deeper analysis' last step works on the approximation alone.
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    const Region r = ExactRegion(a, c);
    const std::span<double> plane(r.data, r.stride * r.rows);
    // Level count 0 asks for a single step, confined to the w x h corner, while the stride still
    // spans the whole stored plane.
    wave::ForwardHaar(plane, plane, w, h, static_cast<std::uint32_t>(r.stride), r.rows, 0);
  }
  ++a.levels;
  // `levels` is already the new count here. Going from 2 to 3, groups 0 to 2 keep their records,
  // while the old approximation, group 3, has become groups 3 and 4 and is measured again.
  SetUpGroups(a, a.levels);
}

void RestoreApproximation(Analysis& a, const Approximation& kept) {
  // The copy only undoes one step: the details outside its region must be the ones it was taken
  // with.
  if (kept.levels + 1 != a.levels)
    throw std::invalid_argument("RestoreApproximation: not the analysis one level deeper");
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    const Region r = ExactRegion(a, c);
    for (std::uint32_t y = 0; y < kept.height; ++y)
      std::copy_n(kept.coefficients[c].data() + std::size_t{y} * kept.width, kept.width,
                  r.data + std::size_t{y} * r.stride);
  }
  a.levels = kept.levels;
  // Going back from 3 to 2, groups 0 to 2 are kept and group 3 is measured again as the
  // approximation; group 4 drops out in the resize.
  SetUpGroups(a, a.levels + 1);
}

void SetUpGroups(Analysis& a, std::uint32_t unchanged) {
  a.groupCount = a.levels + 2;
  a.groupSize.assign(a.groupCount, 0);
  ForEachGroupRun(a.width, a.height, a.levels,
                  [&](std::size_t, std::size_t count, std::uint32_t g) { a.groupSize[g] += count; });
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    auto& heads = a.magnitudes[c];
    heads.resize(a.groupCount);
    a.bins[c].resize(a.groupCount);
    for (std::uint32_t g = std::min(unchanged, a.groupCount); g < a.groupCount; ++g) {
      heads[g] = MagnitudeHead{};
      // An infinite floor means nothing is sorted yet, so the first call of LargestMagnitudes has
      // to gather.
      heads[g].floor = std::numeric_limits<double>::infinity();
      a.bins[c][g] = MagnitudeBins{};
      // The compact groups' largest magnitudes came with the analysis.
      if (a.compacted && g <= a.compactLevels) heads[g].largest = a.compactLargest[c][g];
    }
    // A chosen scale belongs to the coefficients it was chosen for, so those of rebuilt groups are
    // dropped.
    std::erase_if(a.chosenScales[c],
                  [&](const Analysis::ChosenScale& chosen) { return chosen.group >= unchanged; });
    std::vector<double> row;
    ForEachGroupRun(a.width, a.height, a.levels,
                    [&](std::size_t begin, std::size_t count, std::uint32_t g) {
                      // Compact groups are skipped because their values are rounded; measuring
                      // them would replace the exact maximum set above.
                      if (g < unchanged || (a.compacted && g <= a.compactLevels)) return;
                      const auto y = static_cast<std::uint32_t>(begin / a.width);
                      const auto x = static_cast<std::uint32_t>(begin % a.width);
                      row.resize(count);
                      a.CopyRow(c, y, x, x + static_cast<std::uint32_t>(count), row.data());
                      double& largest = heads[g].largest;
                      for (const double v : row) largest = std::max(largest, std::fabs(v));
                    });
  }
}

void Analysis::CopyRow(std::uint32_t c, std::uint32_t y, std::uint32_t begin, std::uint32_t end,
                       double* out) const {
  if (!compacted) {
    std::copy(coefficients[c].data() + std::size_t{y} * width + begin,
              coefficients[c].data() + std::size_t{y} * width + end, out);
    return;
  }
  const std::uint32_t steps = compactLevels + 2;
  const double* step = compactSteps[c].data() + std::size_t{y} * steps;
  const std::int16_t* values = compact[c].data() + std::size_t{y} * width;
  // Column step s holds the columns width >> (s + 1) .. (width >> s) - 1, the
  // last one (compactLevels + 1) the columns left of them.
  std::uint32_t x = begin;
  // Each pass copies the part of the range inside one column step. With width 16 and compactLevels
  // 1, columns 2 to 9 are copied as 2 to 3, 4 to 7 and 8 to 9.
  while (x < end) {
    std::uint32_t s = 0;
    while (s <= compactLevels && x < (width >> (s + 1))) ++s;
    const std::uint32_t stop = std::min(end, s == 0 ? width : width >> s);
    // The leftmost columns are exact only in the top rows; below exactHeight they hold details
    // stored as multiples like the rest.
    if (s > compactLevels && y < exactHeight) {
      std::copy(exact[c].data() + std::size_t{y} * exactWidth + x,
                exact[c].data() + std::size_t{y} * exactWidth + stop, out + (x - begin));
    } else {
      const double f = step[s];
      for (std::uint32_t i = x; i < stop; ++i) out[i - begin] = values[i] * f;
    }
    x = stop;
  }
}

double Analysis::At(std::uint32_t c, std::uint32_t y, std::uint32_t x) const {
  double v = 0;
  CopyRow(c, y, x, x + 1, &v);
  return v;
}

// Fills the bins on the first request and returns the cached ones afterwards. The reference is
// good until SetUpGroups runs on this analysis.
const MagnitudeBins& Analysis::Bins(std::uint32_t c, std::uint32_t g) const {
  MagnitudeBins& b = bins[c][g];
  if (b.made) return b;
  b.made = true;
  b.largest = magnitudes[c][g].largest;
  b.count.assign(MagnitudeBins::kBins, 0);
  b.sum.assign(MagnitudeBins::kBins, 0.0);
  // A group of zeros has no bin width; the factor 0 then puts its magnitudes in bin 0.
  const double per = b.largest > 0 ? static_cast<double>(MagnitudeBins::kBins) / b.largest : 0;
  std::vector<double> row;
  ForEachGroupRun(width, height, levels, [&](std::size_t begin, std::size_t count, std::uint32_t group) {
    if (group != g) return;
    const auto y = static_cast<std::uint32_t>(begin / width);
    const auto x = static_cast<std::uint32_t>(begin % width);
    row.resize(count);
    CopyRow(c, y, x, x + static_cast<std::uint32_t>(count), row.data());
    for (const double v : row) {
      const double m = std::fabs(v);
      // The largest magnitude scales to kBins itself, one past the end, so it is capped. With a
      // largest of 100, a magnitude of 50 falls in bin 8192 and 100 in bin 16383 instead of 16384.
      const auto bin = std::min(MagnitudeBins::kBins - 1, static_cast<std::size_t>(m * per));
      ++b.count[bin];
      b.sum[bin] += m;
    }
  });
  return b;
}

// Extends the sorted head downwards only when the request reaches below its floor. The returned
// span views that head, so a later, deeper request for the same group may reallocate it and leave
// the span dangling.
std::span<const double> Analysis::LargestMagnitudes(std::uint32_t channel, std::uint32_t group,
                                                    double zeroCost) const {
  if (compacted) throw std::logic_error("LargestMagnitudes: a compact analysis has bins instead");
  MagnitudeHead& head = magnitudes[channel][group];
  if (groupSize[group] == 0) return {};
  // Below sqrt(zeroCost), a little less for its rounding, no square reaches
  // zeroCost.
  double need = 0;
  // Capping at the largest magnitude keeps at least that one in the answer, however high zeroCost
  // is.
  if (zeroCost > 0) need = std::min(std::sqrt(zeroCost) * (1 - 0x1p-20), head.largest);
  if (need < head.floor) {
    // A little further down, so that the next slightly lower ask finds its
    // magnitudes sorted already.
    const double floor = need * 0.75;
    // With zeroCost 100 and larger magnitudes present, `need` is just under 10 and the floor just
    // under 7.5; a later request at 64 needs just under 8 and finds its values sorted.
    const std::size_t old = head.sorted.size();
    std::size_t count = 0;
    const auto& coefficients = this->coefficients[channel];
    // The upper limit is exclusive because magnitudes at or above the old floor are already in the
    // head and would otherwise appear twice.
    const auto below = [&](double m) { return m >= floor && m < head.floor; };
    ForEachGroupRun(width, height, levels, [&](std::size_t begin, std::size_t n, std::uint32_t g) {
      if (g != group) return;
      for (std::size_t i = begin; i < begin + n; ++i) count += below(std::fabs(coefficients[i]));
    });
    head.sorted.resize(old + count);
    // Taken after the resize, which may move the storage. The first walk counted exactly what the
    // second writes, so both must use the same test.
    double* out = head.sorted.data() + old;
    ForEachGroupRun(width, height, levels, [&](std::size_t begin, std::size_t n, std::uint32_t g) {
      if (g != group) return;
      for (std::size_t i = begin; i < begin + n; ++i) {
        const double m = std::fabs(coefficients[i]);
        if (below(m)) *out++ = m;
      }
    });
    std::vector<double> spare;
    // Only the new tail needs sorting: its values all lie below the old floor, so appending them
    // keeps the whole head in descending order.
    SortLargestFirst(std::span<double>(head.sorted).subspan(old), spare);
    head.floor = floor;
  }
  return head.sorted;
}

}  // namespace wave::rate

/*
 * Works on a picture in horizontal strips, so that transforming, measuring and refining need
 * working planes of a strip's height instead of the picture's. A strip starts at a multiple of
 * 2^(levels+1) rows, so the pairs of rows the Haar steps combine stay inside one strip, and its
 * transform holds the same coefficients as the whole plane's, only at other rows.
 * StripRowsInLayout gives the mapping between the two layouts. AnalyseInStrips fills the
 * whole-plane coefficients strip by strip, the trial functions quantise a strip's share of them
 * for its bytes and error, and the templates at the end do the same for codes already chosen.
 * Working buffers come from the caller's Scratch and are overwritten by the next call that uses
 * it, so concurrent calls need one Scratch each.
 */
#include "rate/strips.hpp"

#include <algorithm>
#include <stdexcept>
#include <cmath>
#include <memory>

#include "file/code_writer.hpp"
#include "rate/quantiser.hpp"
#include "rate/workers.hpp"
#include "wave/coding.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace wave::rate {

namespace {

// A target, not an exact height: StripsOf rounds it up to a multiple of 2^(levels+1). With levels
// = 9 the unit is 1024, so strips get 1024 rows.
constexpr std::uint32_t kStripRows = 256;

// Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts are answered with 0
// here.
std::uint32_t Shifted(std::uint32_t v, std::uint32_t t) { return t >= 32 ? 0 : v >> t; }

}  // namespace

namespace {

// Strips of about `target` rows (a multiple of 2^(levels+1)), the last one
// taking the rest; one strip where the image is lower than two of them.
std::vector<Strip> StripsOf(std::uint32_t height, std::uint32_t levels, std::uint64_t target) {
  // From levels = 31 on, the unit is capped at 2^32, more than any 32-bit height, which yields a
  // single strip. The sums are 64-bit so that neither this unit nor twice the row count overflows.
  const std::uint64_t unit = levels + 1 >= 32 ? std::uint64_t{1} << 32
                                              : std::uint64_t{1} << (levels + 1);
  const std::uint64_t rows = (target + unit - 1) / unit * unit;
  std::vector<Strip> strips;
  std::uint64_t first = 0;
  while (first < height) {
    std::uint64_t count = rows;
    // A remainder under two strips is not split, so no strip of fewer than `rows` rows follows
    // another. Height 1000 with levels 5 and target 256 gives strips of 256, 256 and 488 rows.
    // Only the last strip can have a height that is not a multiple of the unit.
    if (height - first < 2 * rows) count = height - first;
    strips.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)});
    first += count;
  }
  return strips;
}

}  // namespace

// The common cut for trials, refinement and error sums, and for the analysis when it is not
// compact. A height of 0 gives no strips.
std::vector<Strip> RefinementStrips(std::uint32_t height, std::uint32_t levels) {
  return StripsOf(height, levels, kStripRows);
}

// For each row of the strip's own transform layout, the row of the whole plane's layout that holds
// the same coefficients, for columns of step `columnStep`. The strip must start at a multiple of
// 2^(levels+1), and its height must be such a multiple too unless it is the last strip; otherwise
// the shifts of `first` lose rows and the places of two strips collide.
std::vector<std::uint32_t> StripRowsInLayout(std::uint32_t height, std::uint32_t levels,
                                             const Strip& strip, std::uint32_t columnStep) {
  const std::uint32_t rows = strip.rows, first = strip.first;
  // The vertical passes an element goes through end with the step whose
  // detail its column is (or the last step).
  const std::uint32_t last = std::min(columnStep, levels);
  std::vector<std::uint32_t> map(rows);
  for (std::uint32_t y = 0; y < rows; ++y) {
    // Finds the region t in whose detail half row y lies, by descending as long as y is still in
    // the low half. Reaching last + 1 means that the row stayed low through every vertical pass.
    std::uint32_t t = 0;
    while (t <= last && y < Shifted(rows, t + 1)) ++t;
    if (t > last) {
      map[y] = Shifted(first, last + 1) + y;  // a low row of region last + 1
    } else if (y < 2 * Shifted(rows, t + 1)) {
      // Detail rows of step t start at height >> (t+1) in the whole layout, and the strips above
      // fill the first first >> (t+1) of them. With height 1000 and a strip at 256 of 256 rows, y
      // = 200 has t = 0 and maps to 500 + 128 + (200 - 128) = 700.
      map[y] = Shifted(height, t + 1) + Shifted(first, t + 1) + (y - Shifted(rows, t + 1));
    } else {
      // Reached only when rows >> t is odd, which just the last strip can have, so the row is also
      // the last of the whole plane's region. With height 1001 and a last strip of 489 rows from
      // 512, y = 488 maps to 1000.
      map[y] = Shifted(height, t) - 1;  // the odd last row of region t
    }
  }
  return map;
}

namespace {

// The strip's analysis (its samples in scratch.stripSamples) and its codes
// (in scratch.stripCodes) from the whole plane's codes.
template <typename Codes>
Analysis StripAnalysis(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                       const Codes& codes, const Strip& strip, Scratch& scratch) {
  const std::uint32_t w = picture.width;
  Analysis a;
  a.width = w;
  a.height = strip.rows;
  a.levels = levels;
  a.channels = 1;
  a.groupCount = levels + 2;
  if (!scratch.stripSamples) scratch.stripSamples = std::make_shared<ChannelSamples>();
  // The strip has a single channel, kept in slot 0 whatever `channel` is, so callers ask the
  // returned analysis for channel 0. The analysis shares this buffer with the scratch: building
  // the next strip's analysis with the same scratch changes the samples under the earlier one.
  std::vector<double>& samples = (*scratch.stripSamples)[0];
  samples.resize(a.PixelCount());
  ChannelRowSamples(picture, channel, strip.first, strip.rows, samples.data());
  a.reference = scratch.stripSamples;
  ChannelCodes& own = scratch.stripCodes;
  own.bits = codes.bits;
  own.scales = codes.scales;
  own.codes.resize(a.PixelCount());
  // Gathers the strip's codes from their scattered rows in the whole layout into a contiguous
  // layout of their own, converting them to the element type of ChannelCodes on the way.
  ForEachStripStretch(w, picture.height, levels, strip,
                      [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                          std::uint32_t end) {
                        std::copy(codes.codes.data() + std::size_t{at} * w + begin,
                                  codes.codes.data() + std::size_t{at} * w + end,
                                  own.codes.data() + std::size_t{y} * w + begin);
                      });
  return a;
}

}  // namespace

// Transforms each strip by itself and scatters the result into planes in the whole picture's
// layout. The plain form keeps every coefficient as a double. The compact form keeps details as
// 16-bit multiples of a step and only the approximation, the top left exactWidth by exactHeight
// corner, as doubles.
Analysis AnalyseInStrips(const Picture& picture, std::uint32_t levels, unsigned threads,
                         bool compactly) {
  Analysis a;
  a.width = picture.width;
  a.height = picture.height;
  a.levels = levels;
  a.channels = picture.channels;
  a.weight = ChannelWeights(a.channels);
  const std::uint32_t w = a.width;
  const std::uint32_t steps = levels + 2;
  if (compactly) {
    a.compacted = true;
    a.compactLevels = levels;
    a.exactWidth = Shifted(w, levels + 1);
    a.exactHeight = Shifted(a.height, levels + 1);
  }
  // Fresh planes are cleared page by page as they are first written, the
  // system's work and a share of the analysis' time: the channels' planes
  // are taken side by side.
  ForEachShare(a.channels, threads, [&](std::size_t c, std::size_t) {
    if (!compactly) {
      a.coefficients[c].resize(a.PixelCount());
      return;
    }
    a.compact[c].assign(a.PixelCount(), 0);
    // One step for each pair of layout row and column step. A single step per row would not do,
    // since the same layout row can belong to different strips, and to different detail groups, in
    // different columns.
    a.compactSteps[c].assign(std::size_t{a.height} * steps, 0.0);
    a.exact[c].assign(std::size_t{a.exactWidth} * a.exactHeight, 0.0);
  });
  // The compact form takes shorter strips: half the working planes.
  const std::vector<Strip> strips =
      compactly ? StripsOf(a.height, levels, kStripRows / 2) : RefinementStrips(a.height, levels);
  // Working planes belong to a worker and are reused from strip to strip, while `largest` is
  // indexed by strip, so workers share neither and need no lock.
  std::vector<std::array<std::vector<double>, 3>> planes(std::max(1u, threads));
  // Per strip and channel, the largest magnitude of each detail group.
  std::vector<std::array<std::vector<double>, 3>> largest(strips.size());
  // Every place of the layout belongs to one strip: the threads never
  // write the same coefficient.
  ForEachShare(strips.size(), threads, [&](std::size_t share, std::size_t worker) {
    const Strip& strip = strips[share];
    std::array<double*, 3> samples{};
    for (std::uint32_t c = 0; c < a.channels; ++c) {
      planes[worker][c].resize(std::size_t{w} * strip.rows);
      samples[c] = planes[worker][c].data();
    }
    ChannelRowSamplesAll(picture, strip.first, strip.rows, samples);
    for (std::uint32_t c = 0; c < a.channels; ++c) {
      std::vector<double>& plane = planes[worker][c];
      wave::ForwardHaar(plane, plane, w, strip.rows, w, strip.rows, levels);
      if (!compactly) {
        double* whole = a.coefficients[c].data();
        ForEachStripStretch(w, a.height, levels, strip,
                            [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                                std::uint32_t end) {
                              std::copy(plane.data() + std::size_t{y} * w + begin,
                                        plane.data() + std::size_t{y} * w + end,
                                        whole + std::size_t{at} * w + begin);
                            });
        continue;
      }
      // Each detail group of the strip in steps of its largest magnitude
      // over 32767; the approximation exactly.
      std::vector<double>& top = largest[share][c];
      top.assign(levels + 1, 0.0);
      ForEachGroupRun(w, strip.rows, levels,
                      [&](std::size_t begin, std::size_t count, std::uint32_t g) {
                        if (g > levels) return;
                        for (std::size_t i = begin; i < begin + count; ++i)
                          top[g] = std::max(top[g], std::fabs(plane[i]));
                      });
      // A group with a largest magnitude of 655.34 gets the step 0.02, so a coefficient of 10 is
      // stored as 500. A group of zeros gets 0 for both factors, which avoids a division by zero
      // and stores zeros.
      std::vector<double> per(levels + 1), step(levels + 1);
      for (std::uint32_t g = 0; g <= levels; ++g) {
        per[g] = top[g] > 0 ? 32767.0 / top[g] : 0.0;
        step[g] = top[g] / 32767.0;
      }
      const std::vector<std::uint32_t> rowGroup = AxisGroups(strip.rows, levels);
      std::int16_t* values = a.compact[c].data();
      double* exact = a.exact[c].data();
      double* rowSteps = a.compactSteps[c].data();
      ForEachStripStepStretch(
          w, a.height, levels, strip,
          [&](std::uint32_t s, std::uint32_t y, std::uint32_t at, std::uint32_t begin,
              std::uint32_t end) {
            const double* from = plane.data() + std::size_t{y} * w;
            // A coefficient's group is the smaller of its row's and its column's step. Only where
            // both are past `levels` is it part of the approximation.
            const std::uint32_t g = std::min(rowGroup[y], s);
            if (g > levels) {
              // `exact` holds just the corner region, so a stretch that reached past it would
              // write into another row or beyond the array.
              if (at >= a.exactHeight || end > a.exactWidth)
                throw std::logic_error("AnalyseInStrips: approximation outside its region");
              std::copy(from + begin, from + end, exact + std::size_t{at} * a.exactWidth + begin);
              return;
            }
            // The step is stored at the whole-layout row, as each strip scales its groups by its
            // own largest magnitude and a reader needs the step of the strip that wrote the value.
            rowSteps[std::size_t{at} * steps + s] = step[g];
            std::int16_t* to = values + std::size_t{at} * w;
            for (std::uint32_t x = begin; x < end; ++x)
              to[x] = static_cast<std::int16_t>(
                  std::clamp(std::nearbyint(from[x] * per[g]), -32767.0, 32767.0));
          });
    }
  });
  // Runs after the workers are done: the largest magnitude of a group over the picture is the
  // maximum of its strips' values.
  if (compactly) {
    for (std::uint32_t c = 0; c < a.channels; ++c) {
      a.compactLargest[c].assign(levels + 1, 0.0);
      for (const auto& strip : largest)
        for (std::uint32_t g = 0; g <= levels; ++g)
          a.compactLargest[c][g] = std::max(a.compactLargest[c][g], strip[c][g]);
    }
  }
  SetUpGroups(a, 0);
  return a;
}

// Picks the strips that stand for the whole plane in trials; an empty result tells the caller to
// measure the whole plane. About a quarter of the strips are taken, and at least 4.
std::vector<Strip> TrialStrips(std::uint32_t height, std::uint32_t levels) {
  // Fewer strips than this are all measured, as the whole plane.
  constexpr std::size_t kSampledFrom = 8;
  const std::vector<Strip> all = RefinementStrips(height, levels);
  if (all.size() < kSampledFrom) return {};
  const std::size_t count = std::max<std::size_t>(4, (all.size() + 3) / 4);
  std::vector<Strip> chosen;
  // Takes the middle strip of each of `count` equal shares, which spreads the sample over the
  // height. Of 20 strips, count is 5 and the picks are 2, 6, 10, 14 and 18; of 8 strips, they are
  // 1, 3, 5 and 7.
  for (std::size_t i = 0; i < count; ++i)
    chosen.push_back(all[(2 * i + 1) * all.size() / (2 * count)]);
  return chosen;
}

namespace {

// The strip's coefficients of a channel as a plane of its own, in the
// scratch's `wanted` plane.
std::vector<double>& StripCoefficients(const Analysis& a, std::uint32_t channel,
                                       const Strip& strip, Scratch& scratch) {
  // The reference returned is to scratch.wanted itself, which callers may overwrite; it holds
  // these coefficients only until the next call with the same scratch. CopyRow reads them from the
  // analysis in place of direct access to its planes, as the analysis may be compact.
  const std::uint32_t w = a.width;
  std::vector<double>& coefficients = scratch.wanted;
  coefficients.resize(std::size_t{w} * strip.rows);
  ForEachStripStretch(w, a.height, a.levels, strip,
                      [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                          std::uint32_t end) {
                        a.CopyRow(channel, at, begin, end,
                                  coefficients.data() + std::size_t{y} * w + begin);
                      });
  return coefficients;
}

// The bytes of the streams the zero-run coder makes of these codes,
// counted without the coder's symbol and value arrays.
std::uint64_t CodedBytes(const std::int32_t* codes, std::size_t count, std::int32_t bits) {
  const file::CodeCounts counts = file::CountCodes(codes, count, bits);
  // Symbols take 2 bits and values `bits` bits each, and the two streams are rounded up to whole
  // bytes separately. With 10 symbols and 3 values of 5 bits that is 3 + 2 = 5 bytes.
  return (counts.symbols + 3) / 4 + (counts.values * static_cast<std::uint64_t>(bits) + 7) / 8;
}

}  // namespace

// Gives each trial the bytes and the squared error of this channel's strip, found by quantising
// and then really decoding it. `points` must have room for as many entries as `trials`, and each
// trial's `scales` must point to a vector. The bytes count the strip as streams of its own, so
// sums over strips only approximate the size of a whole plane's streams.
void MeasureStripTrials(const Picture& picture, const Analysis& a, std::uint32_t channel,
                        std::span<const StripTrial> trials, const Strip& strip, Scratch& scratch,
                        std::span<StripPoint> points) {
  const std::uint32_t w = a.width, rows = strip.rows;
  const std::size_t n = std::size_t{w} * rows;
  std::vector<std::int32_t>& codes = scratch.stripCodes.codes;
  codes.resize(n);
  // The samples a few rows at a time: no plane of them.
  constexpr std::uint32_t kRows = 16;
  std::vector<double>& samples = scratch.residual;
  samples.resize(std::size_t{w} * std::min(kRows, rows));
  const auto sw = static_cast<std::int32_t>(w), sh = static_cast<std::int32_t>(rows);
  for (std::size_t t = 0; t < trials.size(); ++t) {
    // One plane of the strip's size: its coefficients, then the trial's
    // decode in place; the next trial reads the coefficients again (from
    // 2 bytes each) rather than a second plane holding them.
    std::vector<double>& plane = StripCoefficients(a, channel, strip, scratch);
    const QuantiserSettings& settings = trials[t].settings;
    const std::vector<double>& scales = *trials[t].scales;
    QuantizePlaneAtScales(plane.data(), w, rows, a.levels, settings, scales, codes.data());
    StripPoint& point = points[t];
    point.bytes = CodedBytes(codes.data(), n, settings.bits);
    // From here on the plane no longer holds coefficients but the decode, so the codes and their
    // byte count have to be made before this.
    wave::DequantizePlane(codes, plane, w, rows, static_cast<std::int32_t>(a.levels), scales);
    wave::InverseHaar(plane, plane, sw, sh, sw, sh, static_cast<std::int32_t>(a.levels));
    double sum = 0;
    for (std::uint32_t first = 0; first < rows; first += kRows) {
      const std::uint32_t count = std::min(kRows, rows - first);
      // Rows of the decoded strip count from its top, those of the picture from the picture's top,
      // hence strip.first is added for the samples only.
      ChannelRowSamples(picture, channel, strip.first + first, count, samples.data());
      const double* decoded = plane.data() + std::size_t{first} * w;
      for (std::size_t i = 0; i < std::size_t{w} * count; ++i) {
        const double d = decoded[i] - samples[i];
        sum += d * d;
      }
    }
    point.error = sum;
  }
}

// Like one trial of MeasureStripTrials, but the error is the one RefineCodesOfReference returns
// after up to `rounds` rounds on the strip's codes. The byte count is taken from the codes as
// quantised, before they are refined.
StripPoint RefinedStripTrial(const Picture& picture, const Analysis& a, std::uint32_t channel,
                             const QuantiserSettings& settings, const std::vector<double>& scales,
                             const Strip& strip, int rounds, Scratch& scratch) {
  const std::uint32_t w = a.width, rows = strip.rows;
  const std::size_t n = std::size_t{w} * rows;
  std::vector<double>& coefficients = StripCoefficients(a, channel, strip, scratch);
  ChannelCodes& own = scratch.stripCodes;
  own.bits = settings.bits;
  own.scales = scales;
  own.codes.resize(n);
  QuantizePlaneAtScales(coefficients.data(), w, rows, a.levels, settings, scales,
                        own.codes.data());
  StripPoint point;
  point.bytes = CodedBytes(own.codes.data(), n, settings.bits);
  // Built by hand and not by StripAnalysis because the codes were just quantised in the strip's
  // layout and need no gathering from a whole plane. As there, the channel's samples go into slot
  // 0.
  Analysis s;
  s.width = w;
  s.height = rows;
  s.levels = a.levels;
  s.channels = 1;
  s.groupCount = a.levels + 2;
  if (!scratch.stripSamples) scratch.stripSamples = std::make_shared<ChannelSamples>();
  std::vector<double>& samples = (*scratch.stripSamples)[0];
  samples.resize(n);
  ChannelRowSamples(picture, channel, strip.first, rows, samples.data());
  s.reference = scratch.stripSamples;
  point.error = RefineCodesOfReference(s, 0, own, rounds, scratch);
  return point;
}

// Decodes one channel's codes strip by strip and sums the squared differences from the picture's
// samples. The decode stays in doubles and is not rounded to 8 bits, so the sum can differ from
// Result::squaredError, and the channel's weight is not applied.
template <typename Codes>
double StripsSquaredError(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                          const Codes& codes, Scratch& scratch) {
  double sum = 0;
  for (const Strip& strip : RefinementStrips(picture.height, levels)) {
    const Analysis a = StripAnalysis(picture, levels, channel, codes, strip, scratch);
    const auto w = static_cast<std::int32_t>(a.width), h = static_cast<std::int32_t>(a.height);
    std::vector<double>& plane = scratch.plane;
    plane.resize(a.PixelCount());
    // Reads the strip's codes that StripAnalysis left in scratch.stripCodes, so nothing may use
    // this scratch between the two calls.
    wave::DequantizePlane(scratch.stripCodes.codes, plane, a.width, a.height,
                          static_cast<std::int32_t>(levels), codes.scales);
    wave::InverseHaar(plane, plane, w, h, w, h, static_cast<std::int32_t>(levels));
    const std::vector<double>& reference = a.Reference(0);
    for (std::size_t i = 0; i < plane.size(); ++i) {
      const double d = plane[i] - reference[i];
      sum += d * d;
    }
  }
  return sum;
}

// Refines the codes of one strip in place: gathers them, lets RefineCodesOfReference change the
// copy, and scatters it back. Only places of this strip are read or written in `codes`, so
// different strips can be refined at the same time if each thread has its own scratch.
template <typename Codes>
void RefineStrip(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                 Codes& codes, const Strip& strip, int rounds, Scratch& scratch) {
  const std::uint32_t w = picture.width;
  Analysis a = StripAnalysis(picture, levels, channel, codes, strip, scratch);
  ChannelCodes& own = scratch.stripCodes;
  RefineCodesOfReference(a, 0, own, rounds, scratch);
  a.reference = nullptr;
  // The inverse of the gathering in StripAnalysis, over the same stretches. Only the codes return;
  // the bits and scales of `codes` stay as they were.
  ForEachStripStretch(w, picture.height, levels, strip,
                      [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                          std::uint32_t end) {
                        std::copy(own.codes.data() + std::size_t{y} * w + begin,
                                  own.codes.data() + std::size_t{y} * w + end,
                                  codes.codes.data() + std::size_t{at} * w + begin);
                      });
}

// The template bodies are in this source file, so other files can link only against the code types
// instantiated here; a further type needs its own lines.
template double StripsSquaredError(const Picture&, std::uint32_t, std::uint32_t,
                                   const ChannelCodes&, Scratch&);
template double StripsSquaredError(const Picture&, std::uint32_t, std::uint32_t,
                                   const NarrowCodes&, Scratch&);
template void RefineStrip(const Picture&, std::uint32_t, std::uint32_t, ChannelCodes&,
                          const Strip&, int, Scratch&);
template void RefineStrip(const Picture&, std::uint32_t, std::uint32_t, NarrowCodes&,
                          const Strip&, int, Scratch&);

}  // namespace wave::rate

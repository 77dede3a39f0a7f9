#include "rate/strips.hpp"

#include <algorithm>
#include <memory>

#include "rate/quantiser.hpp"
#include "rate/workers.hpp"
#include "wave/coding.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace wave::rate {

namespace {

constexpr std::uint32_t kStripRows = 256;

std::uint32_t Shifted(std::uint32_t v, std::uint32_t t) { return t >= 32 ? 0 : v >> t; }

}  // namespace

std::vector<Strip> RefinementStrips(std::uint32_t height, std::uint32_t levels) {
  const std::uint64_t unit = levels + 1 >= 32 ? std::uint64_t{1} << 32
                                              : std::uint64_t{1} << (levels + 1);
  const std::uint64_t rows = (kStripRows + unit - 1) / unit * unit;
  std::vector<Strip> strips;
  std::uint64_t first = 0;
  while (first < height) {
    std::uint64_t count = rows;
    if (height - first < 2 * rows) count = height - first;
    strips.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count)});
    first += count;
  }
  return strips;
}

std::vector<std::uint32_t> StripRowsInLayout(std::uint32_t height, std::uint32_t levels,
                                             const Strip& strip, std::uint32_t columnStep) {
  const std::uint32_t rows = strip.rows, first = strip.first;
  // The vertical passes an element goes through end with the step whose
  // detail its column is (or the last step).
  const std::uint32_t last = std::min(columnStep, levels);
  std::vector<std::uint32_t> map(rows);
  for (std::uint32_t y = 0; y < rows; ++y) {
    std::uint32_t t = 0;
    while (t <= last && y < Shifted(rows, t + 1)) ++t;
    if (t > last) {
      map[y] = Shifted(first, last + 1) + y;  // a low row of region last + 1
    } else if (y < 2 * Shifted(rows, t + 1)) {
      map[y] = Shifted(height, t + 1) + Shifted(first, t + 1) + (y - Shifted(rows, t + 1));
    } else {
      map[y] = Shifted(height, t) - 1;  // the odd last row of region t
    }
  }
  return map;
}

namespace {

// Calls copy(stripRow, layoutRow, begin, end) for every stretch of columns
// of the strip's rows that share their place in the whole layout.
template <typename Copy>
void ForEachStripStretch(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                         const Strip& strip, Copy&& copy) {
  for (std::uint32_t step = 0; step <= levels + 1; ++step) {
    // Columns of step `step`'s details, or of the approximation.
    const std::uint32_t begin = step > levels ? 0 : Shifted(width, step + 1);
    const std::uint32_t end = step > levels ? Shifted(width, levels + 1) : Shifted(width, step);
    if (begin >= end) continue;
    const std::vector<std::uint32_t> map = StripRowsInLayout(height, levels, strip, step);
    for (std::uint32_t y = 0; y < strip.rows; ++y) copy(y, map[y], begin, end);
  }
}

}  // namespace

namespace {

// The strip's analysis (its samples in scratch.stripSamples) and its codes
// (in scratch.stripCodes) from the whole plane's codes.
Analysis StripAnalysis(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                       const ChannelCodes& codes, const Strip& strip, Scratch& scratch) {
  const std::uint32_t w = picture.width;
  Analysis a;
  a.width = w;
  a.height = strip.rows;
  a.levels = levels;
  a.channels = 1;
  a.groupCount = levels + 2;
  if (!scratch.stripSamples) scratch.stripSamples = std::make_shared<ChannelSamples>();
  std::vector<double>& samples = (*scratch.stripSamples)[0];
  samples.resize(a.PixelCount());
  ChannelRowSamples(picture, channel, strip.first, strip.rows, samples.data());
  a.reference = scratch.stripSamples;
  ChannelCodes& own = scratch.stripCodes;
  own.bits = codes.bits;
  own.scales = codes.scales;
  own.codes.resize(a.PixelCount());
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

Analysis AnalyseInStrips(const Picture& picture, std::uint32_t levels, unsigned threads) {
  Analysis a;
  a.width = picture.width;
  a.height = picture.height;
  a.levels = levels;
  a.channels = picture.channels;
  a.weight = ChannelWeights(a.channels);
  const std::uint32_t w = a.width;
  // Fresh planes are cleared page by page as they are first written, the
  // system's work and a good share of the analysis' time: the channels'
  // planes are taken side by side.
  ForEachShare(a.channels, threads, [&](std::size_t c, std::size_t) {
    a.coefficients[c].resize(a.PixelCount());
  });
  const std::vector<Strip> strips = RefinementStrips(a.height, levels);
  std::vector<std::array<std::vector<double>, 3>> planes(std::max(1u, threads));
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
      double* whole = a.coefficients[c].data();
      ForEachStripStretch(w, a.height, levels, strip,
                          [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                              std::uint32_t end) {
                            std::copy(plane.data() + std::size_t{y} * w + begin,
                                      plane.data() + std::size_t{y} * w + end,
                                      whole + std::size_t{at} * w + begin);
                          });
    }
  });
  SetUpGroups(a, 0);
  return a;
}

std::vector<Strip> TrialStrips(std::uint32_t height, std::uint32_t levels) {
  // Fewer strips than this are all measured, as the whole plane.
  constexpr std::size_t kSampledFrom = 8;
  const std::vector<Strip> all = RefinementStrips(height, levels);
  if (all.size() < kSampledFrom) return {};
  const std::size_t count = std::max<std::size_t>(4, (all.size() + 3) / 4);
  std::vector<Strip> chosen;
  for (std::size_t i = 0; i < count; ++i)
    chosen.push_back(all[(2 * i + 1) * all.size() / (2 * count)]);
  return chosen;
}

void MeasureStripTrials(const Picture& picture, const Analysis& a, std::uint32_t channel,
                        std::span<const StripTrial> trials, const Strip& strip, Scratch& scratch,
                        std::span<StripPoint> points) {
  const std::uint32_t w = a.width, rows = strip.rows;
  const std::size_t n = std::size_t{w} * rows;
  std::vector<double>& coefficients = scratch.wanted;
  coefficients.resize(n);
  const double* whole = a.coefficients[channel].data();
  ForEachStripStretch(w, a.height, a.levels, strip,
                      [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                          std::uint32_t end) {
                        std::copy(whole + std::size_t{at} * w + begin,
                                  whole + std::size_t{at} * w + end,
                                  coefficients.data() + std::size_t{y} * w + begin);
                      });
  std::vector<double>& samples = scratch.residual;
  samples.resize(n);
  ChannelRowSamples(picture, channel, strip.first, rows, samples.data());
  std::vector<std::int32_t>& codes = scratch.stripCodes.codes;
  codes.resize(n);
  scratch.symbols.resize(n);
  scratch.values.resize(n);
  std::vector<double>& plane = scratch.plane;
  plane.resize(n);
  const auto sw = static_cast<std::int32_t>(w), sh = static_cast<std::int32_t>(rows);
  for (std::size_t t = 0; t < trials.size(); ++t) {
    const QuantiserSettings& settings = trials[t].settings;
    const std::vector<double>& scales = *trials[t].scales;
    QuantizePlaneAtScales(coefficients.data(), w, rows, a.levels, settings, scales, codes.data());
    StripPoint& point = points[t];
    std::uint32_t symbolCount = 0, valueCount = 0;
    wave::EncodeCodes(codes, scratch.symbols, symbolCount, scratch.values, valueCount, w, rows,
                      settings.bits);
    point.bytes = wave::PackedSymbolBytes(symbolCount) +
                  wave::PackedValueBytes(valueCount, static_cast<std::uint32_t>(settings.bits));
    wave::DequantizePlane(codes, plane, w, rows, static_cast<std::int32_t>(a.levels), scales);
    wave::InverseHaar(plane, plane, sw, sh, sw, sh, static_cast<std::int32_t>(a.levels));
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = plane[i] - samples[i];
      sum += d * d;
    }
    point.error = sum;
  }
}

StripPoint RefinedStripTrial(const Picture& picture, const Analysis& a, std::uint32_t channel,
                             const QuantiserSettings& settings, const std::vector<double>& scales,
                             const Strip& strip, int rounds, Scratch& scratch) {
  const std::uint32_t w = a.width, rows = strip.rows;
  const std::size_t n = std::size_t{w} * rows;
  std::vector<double>& coefficients = scratch.wanted;
  coefficients.resize(n);
  const double* whole = a.coefficients[channel].data();
  ForEachStripStretch(w, a.height, a.levels, strip,
                      [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                          std::uint32_t end) {
                        std::copy(whole + std::size_t{at} * w + begin,
                                  whole + std::size_t{at} * w + end,
                                  coefficients.data() + std::size_t{y} * w + begin);
                      });
  ChannelCodes& own = scratch.stripCodes;
  own.bits = settings.bits;
  own.scales = scales;
  own.codes.resize(n);
  QuantizePlaneAtScales(coefficients.data(), w, rows, a.levels, settings, scales,
                        own.codes.data());
  StripPoint point;
  scratch.symbols.resize(n);
  scratch.values.resize(n);
  std::uint32_t symbolCount = 0, valueCount = 0;
  wave::EncodeCodes(own.codes, scratch.symbols, symbolCount, scratch.values, valueCount, w, rows,
                    settings.bits);
  point.bytes = wave::PackedSymbolBytes(symbolCount) +
                wave::PackedValueBytes(valueCount, static_cast<std::uint32_t>(settings.bits));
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

double StripsSquaredError(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                          const ChannelCodes& codes, Scratch& scratch) {
  double sum = 0;
  for (const Strip& strip : RefinementStrips(picture.height, levels)) {
    const Analysis a = StripAnalysis(picture, levels, channel, codes, strip, scratch);
    const auto w = static_cast<std::int32_t>(a.width), h = static_cast<std::int32_t>(a.height);
    std::vector<double>& plane = scratch.plane;
    plane.resize(a.PixelCount());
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

void RefineStrip(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                 ChannelCodes& codes, const Strip& strip, int rounds, Scratch& scratch) {
  const std::uint32_t w = picture.width;
  Analysis a = StripAnalysis(picture, levels, channel, codes, strip, scratch);
  ChannelCodes& own = scratch.stripCodes;
  RefineCodesOfReference(a, 0, own, rounds, scratch);
  a.reference = nullptr;
  ForEachStripStretch(w, picture.height, levels, strip,
                      [&](std::uint32_t y, std::uint32_t at, std::uint32_t begin,
                          std::uint32_t end) {
                        std::copy(own.codes.data() + std::size_t{y} * w + begin,
                                  own.codes.data() + std::size_t{y} * w + end,
                                  codes.codes.data() + std::size_t{at} * w + begin);
                      });
}

}  // namespace wave::rate

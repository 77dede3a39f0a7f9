#include "rate/quantiser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "rate/quantize_run.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"
#include "common/numeric.hpp"

namespace wave::rate {

using numeric::Ext;

namespace {

// Squared error of the coefficients with the given magnitudes (largest
// first) under scale s, codes of at most `largest`, and the zero rule; only
// magnitudes whose square reaches `zeroCost` can keep a code, the rest are
// zero under every scale and left out.
//
// A long head is measured on its largest magnitudes and then on every
// stride-th one, each of those standing for the stride it starts: in a
// sorted sequence that tells scales apart as well as all of them do, at a
// small share of the time.
double GroupError(std::span<const double> magnitudes, std::size_t head, double s,
                  std::int32_t largest, double zeroCost) {
  constexpr std::size_t kWhole = std::size_t{1} << 17;  // measured one by one up to this
  constexpr std::size_t kExact = std::size_t{1} << 12;  // largest ones always measured
  const double f = static_cast<double>(Ext(1) / s);
  const auto errorOf = [&](double x) {
    double q = RoundProduct(s, x);
    if (q > largest) q = largest;
    double e = x - static_cast<double>(q) * f;
    if (q != 0 && x * x - e * e < zeroCost) e = x;
    return e * e;
  };
  double error = 0;
  if (head <= kWhole) {
    for (std::size_t i = 0; i < head; ++i) error += errorOf(magnitudes[i]);
    return error;
  }
  for (std::size_t i = 0; i < kExact; ++i) error += errorOf(magnitudes[i]);
  const std::size_t stride = (head - kExact + (kWhole - kExact) - 1) / (kWhole - kExact);
  for (std::size_t i = kExact; i < head; i += stride)
    error += errorOf(magnitudes[i]) * static_cast<double>(std::min(stride, head - i));
  return error;
}

// The clipping search both scale choices share: from the plain scale, the
// scales that map the k-th largest magnitude (k = 1, 2, 4, ... within the
// `head` magnitudes that hold a code and a 32nd of the group's `count`)
// onto the largest code, while they lower the group's error, stopping after
// two that do not.
template <typename MagnitudeAt, typename ErrorAt>
double BestClippingScale(double plain, std::size_t head, std::size_t count, std::int32_t largest,
                         const MagnitudeAt& magnitudeAt, const ErrorAt& errorAt) {
  double best = plain, bestError = errorAt(plain);
  int worse = 0;
  for (std::size_t k = 1; k < head && k <= std::max<std::size_t>(1, count / 32); k *= 2) {
    const double m = magnitudeAt(k);
    if (m <= 0) break;
    const double s = static_cast<double>(Ext(largest) / static_cast<Ext>(m));
    if (!std::isfinite(s)) break;
    const double error = errorAt(s);
    if (error < bestError) {
      best = s;
      bestError = error;
      worse = 0;
    } else if (++worse == 2) {
      break;
    }
  }
  return best;
}

// The scale of one group: the plain one maps the largest magnitude onto the
// largest code; clipping candidates map the k-th largest there instead.
// `magnitudes` starts the group's sorted magnitudes (see LargestMagnitudes)
// of `count` in all.
double ChooseScale(std::span<const double> magnitudes, std::size_t count, std::int32_t largest,
                   bool clip, double zeroCost) {
  if (count == 0) return static_cast<double>(Ext(largest) / Ext(1e8));
  if (magnitudes[0] == 0) return 0;
  const double plain = static_cast<double>(Ext(largest) / static_cast<Ext>(magnitudes[0]));
  if (!clip) return plain;
  std::size_t head = count;
  if (zeroCost > 0)
    head = static_cast<std::size_t>(
        std::partition_point(magnitudes.begin(), magnitudes.end(),
                             [&](double x) { return x * x >= zeroCost; }) -
        magnitudes.begin());
  if (head < 2) return plain;
  return BestClippingScale(
      plain, head, count, largest, [&](std::size_t k) { return magnitudes[k]; },
      [&](double s) { return GroupError(magnitudes, head, s, largest, zeroCost); });
}

// ChooseScale over binned magnitudes (the compact analysis): each bin's
// mean stands for its magnitudes, every bin whose mean reaches the zero
// cost is measured, and the k-th largest magnitude is the mean of its bin;
// the plain scale maps the exact largest magnitude onto the largest code.
double ChooseScaleBinned(const MagnitudeBins& bins, std::size_t count, std::int32_t largest,
                         bool clip, double zeroCost) {
  if (count == 0) return static_cast<double>(Ext(largest) / Ext(1e8));
  if (bins.largest == 0) return 0;
  const double plain = static_cast<double>(Ext(largest) / static_cast<Ext>(bins.largest));
  if (!clip) return plain;
  // The bins that hold a code at some scale, largest first, with their means.
  struct Bin {
    double mean;
    std::uint32_t count;
  };
  std::vector<Bin> head;
  std::size_t headCount = 0;
  for (std::size_t b = MagnitudeBins::kBins; b-- > 0;) {
    if (bins.count[b] == 0) continue;
    const double mean = bins.sum[b] / bins.count[b];
    if (zeroCost > 0 && !(mean * mean >= zeroCost)) break;
    head.push_back({mean, bins.count[b]});
    headCount += bins.count[b];
  }
  if (headCount < 2) return plain;
  const auto errorAt = [&](double s) {
    const double f = static_cast<double>(Ext(1) / s);
    double error = 0;
    for (const Bin& bin : head) {
      const double x = bin.mean;
      double q = RoundProduct(s, x);
      if (q > largest) q = largest;
      double e = x - static_cast<double>(q) * f;
      if (q != 0 && x * x - e * e < zeroCost) e = x;
      error += e * e * bin.count;
    }
    return error;
  };
  // The k-th largest magnitude (0 the largest): its bin's mean.
  const auto magnitudeAt = [&](std::size_t k) {
    for (const Bin& bin : head) {
      if (k < bin.count) return bin.mean;
      k -= bin.count;
    }
    return 0.0;
  };
  return BestClippingScale(plain, headCount, count, largest, magnitudeAt, errorAt);
}

}  // namespace

std::uint64_t ZeroStretchBits(std::uint64_t k, std::int32_t bits) {
  const std::uint64_t runCodes = std::uint64_t{1} << (bits + 2);
  const std::uint64_t runBits = 4 + static_cast<std::uint64_t>(bits);
  const std::uint64_t shortest = static_cast<std::uint64_t>(bits + 4) / 2 + 2;  // L > (b+4)/2
  std::uint64_t total = (k / runCodes) * runBits;
  const std::uint64_t rest = k % runCodes;
  if (rest >= shortest)
    total += runBits;
  else
    total += 2 * rest;
  return total;
}

void ChooseScales(const Analysis& analysis, std::uint32_t channel,
                  const QuantiserSettings& settings, std::vector<double>& scales) {
  if (settings.bits < 1 || settings.bits > 8)
    throw std::invalid_argument("QuantizeChannel: bits outside 1..8");
  const std::int32_t largest = (1 << settings.bits) - 1;
  // A code costs its symbol and its value, a lone zero one symbol: making a
  // code zero saves `bits` bits at the least.
  const double zeroCost = std::max(0.0, settings.lambda) * settings.bits;
  scales.assign(analysis.groupCount, 0.0);
  auto& chosen = analysis.chosenScales[channel];
  for (std::uint32_t g = 0; g < analysis.groupCount; ++g) {
    const auto same = [&](const Analysis::ChosenScale& c) {
      return c.group == g && c.bits == settings.bits && c.zeroCost == zeroCost &&
             c.clip == settings.clip;
    };
    if (const auto found = std::find_if(chosen.begin(), chosen.end(), same);
        found != chosen.end()) {
      scales[g] = found->scale;
      continue;
    }
    if (analysis.compacted) {
      scales[g] = ChooseScaleBinned(analysis.Bins(channel, g), analysis.groupSize[g], largest,
                                    settings.clip, zeroCost);
    } else {
      // Without clipping only the largest magnitude is asked for.
      const double asked = settings.clip ? zeroCost : std::numeric_limits<double>::infinity();
      scales[g] = ChooseScale(analysis.LargestMagnitudes(channel, g, asked),
                              analysis.groupSize[g], largest, settings.clip, zeroCost);
    }
    chosen.push_back({g, settings.bits, zeroCost, settings.clip, scales[g]});
  }
}

std::vector<RunQuantiser> GroupQuantisers(const QuantiserSettings& settings,
                                          const std::vector<double>& scales) {
  const std::int32_t largest = (1 << settings.bits) - 1;
  const double zeroCost = std::max(0.0, settings.lambda) * settings.bits;
  std::vector<RunQuantiser> runs(scales.size());
  for (std::size_t g = 0; g < scales.size(); ++g) {
    const double factor = scales[g] != 0 ? static_cast<double>(Ext(1) / scales[g]) : 0.0;
    runs[g] = {scales[g], factor, largest, zeroCost};
  }
  return runs;
}

namespace {

// The codes of a width x height plane at `levels` whose rows rowOf(y) gives
// (a pointer to its width coefficients) and whose element (x, y) valueAt
// gives, with the groups' scales, the zero rule and the dropping of isolated
// codes in the plane's order.
template <typename Code, typename RowOf, typename ValueAt>
void QuantizeRows(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                  const QuantiserSettings& settings, const std::vector<double>& scales,
                  Code* codes, RowOf&& rowOf, ValueAt&& valueAt) {
  const double lambda = std::max(0.0, settings.lambda);
  const std::vector<RunQuantiser> runs = GroupQuantisers(settings, scales);
  std::vector<std::int32_t> wide;
  const double* row = nullptr;
  std::size_t rowAt = std::numeric_limits<std::size_t>::max();
  ForEachGroupRun(width, height, levels,
                  [&](std::size_t begin, std::size_t count, std::uint32_t g) {
    const std::size_t y = begin / width;
    if (y != rowAt) {
      rowAt = y;
      row = rowOf(static_cast<std::uint32_t>(y));
    }
    const RunQuantiser& run = runs[g];
    if constexpr (std::is_same_v<Code, std::int32_t>) {
      QuantizeRun(row + (begin - y * width), count, run, codes + begin);
    } else {
      wide.resize(count);
      QuantizeRun(row + (begin - y * width), count, run, wide.data());
      std::copy(wide.begin(), wide.end(), codes + begin);
    }
  });

  if (!settings.dropIsolated || lambda <= 0) return;
  DropIsolatedCodes(codes, width, height, levels, settings.bits,
                    [&](std::size_t at, std::uint32_t y, std::uint32_t x, std::uint32_t g,
                        std::uint64_t saved) {
                      const double v = valueAt(y, x);
                      const double e = v - codes[at] * runs[g].factor;
                      return v * v - e * e < lambda * static_cast<double>(saved);
                    });
}

}  // namespace

void QuantizePlaneAtScales(const double* coefficients, std::uint32_t width, std::uint32_t height,
                           std::uint32_t levels, const QuantiserSettings& settings,
                           const std::vector<double>& scales, std::int32_t* codes) {
  QuantizeRows(
      width, height, levels, settings, scales, codes,
      [&](std::uint32_t y) { return coefficients + std::size_t{y} * width; },
      [&](std::uint32_t y, std::uint32_t x) { return coefficients[std::size_t{y} * width + x]; });
}

template <typename Code>
void QuantizeAnalysis(const Analysis& a, std::uint32_t channel, const QuantiserSettings& settings,
                      const std::vector<double>& scales, Code* codes) {
  if (!a.compacted)
    return QuantizeRows(
        a.width, a.height, a.levels, settings, scales, codes,
        [&](std::uint32_t y) {
          return a.coefficients[channel].data() + std::size_t{y} * a.width;
        },
        [&](std::uint32_t y, std::uint32_t x) {
          return a.coefficients[channel][std::size_t{y} * a.width + x];
        });
  // The drop pass asks for its coefficients row after row: one row made
  // at a time serves both passes.
  std::vector<double> row(a.width);
  std::uint32_t rowAt = std::numeric_limits<std::uint32_t>::max();
  const auto rowOf = [&](std::uint32_t y) {
    if (y != rowAt) {
      a.CopyRow(channel, y, 0, a.width, row.data());
      rowAt = y;
    }
    return static_cast<const double*>(row.data());
  };
  QuantizeRows(a.width, a.height, a.levels, settings, scales, codes, rowOf,
               [&](std::uint32_t y, std::uint32_t x) { return rowOf(y)[x]; });
}
template void QuantizeAnalysis(const Analysis&, std::uint32_t, const QuantiserSettings&,
                               const std::vector<double>&, std::int32_t*);
template void QuantizeAnalysis(const Analysis&, std::uint32_t, const QuantiserSettings&,
                               const std::vector<double>&, std::int16_t*);

std::uint8_t DropThreshold(double gain, double lambda) {
  // The fewest bits saved that make dropping pay: the least S with
  // gain < lambda * S, found exactly as the drop rule compares.
  constexpr int kNever = 255;
  double guess = std::floor(gain / lambda);
  int s = !(guess >= 0) ? 0 : guess >= kNever ? kNever : static_cast<int>(guess);
  while (s > 0 && gain < lambda * static_cast<double>(s - 1)) --s;
  while (s < kNever && !(gain < lambda * static_cast<double>(s))) ++s;
  return static_cast<std::uint8_t>(s);
}

namespace {

// QuantizeChannel into 32-bit or 16-bit codes.
template <typename Codes>
void QuantizeChannelInto(const Analysis& analysis, std::uint32_t channel,
                         const QuantiserSettings& settings, Codes& out) {
  ChooseScales(analysis, channel, settings, out.scales);
  out.bits = settings.bits;
  out.codes.resize(analysis.PixelCount());
  QuantizeAnalysis(analysis, channel, settings, out.scales, out.codes.data());
}

}  // namespace

void QuantizeChannel(const Analysis& analysis, std::uint32_t channel,
                     const QuantiserSettings& settings, ChannelCodes& out) {
  QuantizeChannelInto(analysis, channel, settings, out);
}

void QuantizeChannel(const Analysis& analysis, std::uint32_t channel,
                     const QuantiserSettings& settings, NarrowCodes& out) {
  QuantizeChannelInto(analysis, channel, settings, out);
}

namespace {

// The channel's decode: dequantiser and inverse transform.
void DecodeChannel(const Analysis& a, const std::vector<std::int32_t>& codes,
                   const std::vector<double>& scales, std::vector<double>& samples) {
  samples.resize(a.PixelCount());
  const auto w = static_cast<std::int32_t>(a.width), h = static_cast<std::int32_t>(a.height);
  wave::DequantizePlane(codes, samples, a.width, a.height, static_cast<std::int32_t>(a.levels),
                        scales);
  wave::InverseHaar(samples, samples, w, h, w, h, static_cast<std::int32_t>(a.levels));
}

double RefineTowards(const Analysis& a, std::uint32_t channel, ChannelCodes& codes, int rounds,
                     Scratch& scratch);

double SquaredError(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

}  // namespace

double RefineCodes(const Analysis& a, std::uint32_t channel, ChannelCodes& codes, int rounds) {
  Scratch scratch;
  return RefineCodes(a, channel, codes, rounds, scratch);
}

double RefineCodes(const Analysis& a, std::uint32_t channel, ChannelCodes& codes, int rounds,
                   Scratch& scratch) {
  scratch.wanted.resize(a.PixelCount());
  for (std::uint32_t y = 0; y < a.height; ++y)
    a.CopyRow(channel, y, 0, a.width, scratch.wanted.data() + std::size_t{y} * a.width);
  return RefineTowards(a, channel, codes, rounds, scratch);
}

double RefineCodesOfReference(const Analysis& a, std::uint32_t channel, ChannelCodes& codes,
                              int rounds, Scratch& scratch) {
  const std::vector<double>& reference = a.Reference(channel);
  scratch.wanted.resize(reference.size());
  wave::ForwardHaar(reference, scratch.wanted, a.width, a.height, a.width, a.height, a.levels);
  return RefineTowards(a, channel, codes, rounds, scratch);
}

namespace {

// RefineCodes with the channel's coefficients in scratch.wanted.
double RefineTowards(const Analysis& a, std::uint32_t channel, ChannelCodes& codes, int rounds,
                     Scratch& scratch) {
  const std::int32_t largest = (1 << codes.bits) - 1;
  const auto& reference = a.Reference(channel);
  const std::uint32_t w = a.width, h = a.height;
  // The decode it keeps, and a plane for what that decode misses and then
  // for the decode of the trial codes made from it.
  std::vector<double>& samples = scratch.plane;
  std::vector<double>& residual = scratch.residual;
  std::vector<double>& wanted = scratch.wanted;
  std::vector<std::int32_t>& trial = scratch.trialCodes;
  DecodeChannel(a, codes.codes, codes.scales, samples);
  double error = SquaredError(samples, reference);
  if (rounds <= 0) return error;
  residual.resize(a.PixelCount());
  // Zero codes stay zero, so the trial's zeros are the codes' zeros in every
  // round, and the others are written anew: the two may trade places.
  trial = codes.codes;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = reference[i] - samples[i];
    wave::ForwardHaar(residual, residual, w, h, w, h, a.levels);
    ForEachGroupRun(w, h, a.levels, [&](std::size_t begin, std::size_t count, std::uint32_t g) {
      const double s = codes.scales[g];
      for (std::size_t i = begin; i < begin + count; ++i) {
        wanted[i] += residual[i];
        const std::int32_t old = codes.codes[i];
        if (old == 0) continue;
        double q = std::clamp<double>(RoundProduct(s, wanted[i]), -largest, largest);
        if (q == 0) q = old > 0 ? 1 : -1;
        trial[i] = static_cast<std::int32_t>(q);
      }
    });
    DecodeChannel(a, trial, codes.scales, residual);
    const double trialError = SquaredError(residual, reference);
    if (!(trialError < error)) break;
    error = trialError;
    codes.codes.swap(trial);
    samples.swap(residual);
  }
  return error;
}

}  // namespace

}  // namespace wave::rate

#include "rate/quantiser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>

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
  double best = plain, bestError = GroupError(magnitudes, head, plain, largest, zeroCost);
  int worse = 0;
  for (std::size_t k = 1; k < head && k <= std::max<std::size_t>(1, count / 32); k *= 2) {
    if (magnitudes[k] <= 0) break;
    const double s = static_cast<double>(Ext(largest) / static_cast<Ext>(magnitudes[k]));
    if (!std::isfinite(s)) break;
    const double error = GroupError(magnitudes, head, s, largest, zeroCost);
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
    // Without clipping only the largest magnitude is asked for.
    const double asked = settings.clip ? zeroCost : std::numeric_limits<double>::infinity();
    scales[g] = ChooseScale(analysis.LargestMagnitudes(channel, g, asked), analysis.groupSize[g],
                            largest, settings.clip, zeroCost);
    chosen.push_back({g, settings.bits, zeroCost, settings.clip, scales[g]});
  }
}

void QuantizePlaneAtScales(const double* coefficients, std::uint32_t width, std::uint32_t height,
                           std::uint32_t levels, const QuantiserSettings& settings,
                           const std::vector<double>& scales, std::int32_t* codes) {
  const std::int32_t largest = (1 << settings.bits) - 1;
  const double lambda = std::max(0.0, settings.lambda);
  const double zeroCost = lambda * settings.bits;
  std::vector<double> factor(scales.size(), 0.0);
  for (std::size_t g = 0; g < scales.size(); ++g)
    if (scales[g] != 0) factor[g] = static_cast<double>(Ext(1) / scales[g]);
  ForEachGroupRun(width, height, levels,
                  [&](std::size_t begin, std::size_t count, std::uint32_t g) {
    const RunQuantiser run{scales[g], factor[g], largest, zeroCost};
    QuantizeRun(coefficients + begin, count, run, codes + begin);
  });

  if (!settings.dropIsolated || lambda <= 0) return;
  // Codes in file order: a code between two stretches of zeros costs its
  // symbol and value and the split of the stretch; dropping it merges them.
  const std::size_t n = std::size_t{width} * height;
  const std::uint64_t codeBits = 2 + static_cast<std::uint64_t>(settings.bits);
  const std::vector<std::uint32_t> rowGroup = AxisGroups(height, levels);
  const std::vector<std::uint32_t> columnGroup = AxisGroups(width, levels);
  std::size_t row = 0, rowStart = 0;  // of the current code
  std::size_t previous = std::numeric_limits<std::size_t>::max();  // last kept code
  std::size_t current = 0;
  while (current < n && codes[current] == 0) ++current;
  while (current < n) {
    while (current - rowStart >= width) {
      rowStart += width;
      ++row;
    }
    const std::uint32_t g = std::min(rowGroup[row], columnGroup[current - rowStart]);
    std::size_t next = current + 1;
    while (next < n && codes[next] == 0) ++next;
    const std::uint64_t left = previous == std::numeric_limits<std::size_t>::max()
                                   ? current
                                   : current - previous - 1;
    const std::uint64_t right = next - current - 1;
    const std::uint64_t saved = ZeroStretchBits(left, settings.bits) + codeBits +
                                ZeroStretchBits(right, settings.bits) -
                                ZeroStretchBits(left + right + 1, settings.bits);
    const double x = coefficients[current];
    const double e = x - codes[current] * factor[g];
    if (x * x - e * e < lambda * static_cast<double>(saved))
      codes[current] = 0;
    else
      previous = current;
    current = next;
  }
}

void QuantizeChannel(const Analysis& analysis, std::uint32_t channel,
                     const QuantiserSettings& settings, ChannelCodes& out) {
  ChooseScales(analysis, channel, settings, out.scales);
  out.bits = settings.bits;
  out.codes.resize(analysis.PixelCount());
  QuantizePlaneAtScales(analysis.coefficients[channel].data(), analysis.width, analysis.height,
                        analysis.levels, settings, out.scales, out.codes.data());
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
  scratch.wanted = a.coefficients[channel];
  return RefineTowards(a, channel, codes, rounds, scratch);
}

double RefineCodesOfReference(const Analysis& a, std::uint32_t channel, ChannelCodes& codes,
                              int rounds, Scratch& scratch) {
  const std::vector<double>& reference = a.Reference(channel);
  scratch.wanted.resize(reference.size());
  wave::ForwardHaar(reference, scratch.wanted, a.width, a.height, a.width, a.height, a.levels);
  return RefineTowards(a, channel, codes, rounds, scratch);
}

double RefineCodesSpending(Analysis& a, std::uint32_t channel, ChannelCodes& codes, int rounds,
                           Scratch& scratch) {
  a.magnitudes[channel].clear();
  a.chosenScales[channel].clear();
  scratch.wanted = std::move(a.coefficients[channel]);
  a.coefficients[channel] = {};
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

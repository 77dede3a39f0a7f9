#include "rate/quantiser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace rate {

namespace {

// Squared error of the coefficients with the given magnitudes (largest
// first) under scale s, codes of at most `largest`, and the zero rule; only
// magnitudes whose square reaches `zeroCost` can keep a code, the rest are
// zero under every scale and left out.
double GroupError(const std::vector<double>& magnitudes, std::size_t head, double s,
                  std::int32_t largest, double zeroCost) {
  const double f = static_cast<double>(1.0L / s);
  double error = 0;
  for (std::size_t i = 0; i < head; ++i) {
    const double x = magnitudes[i];
    if (s * x < 0.49) {  // the code is 0 (see QuantizeChannel): the error is x
      error += x * x;
      continue;
    }
    long double q = std::rintl(static_cast<long double>(s) * x);
    if (q > largest) q = largest;
    double e = x - static_cast<double>(q) * f;
    if (q != 0 && x * x - e * e < zeroCost) e = x;
    error += e * e;
  }
  return error;
}

// The scale of one group: the plain one maps the largest magnitude onto the
// largest code; clipping candidates map the k-th largest there instead.
double ChooseScale(const std::vector<double>& magnitudes, std::int32_t largest, bool clip,
                   double zeroCost) {
  if (magnitudes.empty()) return static_cast<double>(largest / 1e8L);
  if (magnitudes[0] == 0) return 0;
  const double plain = static_cast<double>(largest / static_cast<long double>(magnitudes[0]));
  if (!clip) return plain;
  std::size_t head = magnitudes.size();
  if (zeroCost > 0)
    head = static_cast<std::size_t>(
        std::partition_point(magnitudes.begin(), magnitudes.end(),
                             [&](double x) { return x * x >= zeroCost; }) -
        magnitudes.begin());
  if (head < 2) return plain;
  double best = plain, bestError = GroupError(magnitudes, head, plain, largest, zeroCost);
  int worse = 0;
  for (std::size_t k = 1; k < head && k <= std::max<std::size_t>(1, magnitudes.size() / 32);
       k *= 2) {
    if (magnitudes[k] <= 0) break;
    const double s = static_cast<double>(largest / static_cast<long double>(magnitudes[k]));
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

void QuantizeChannel(const Analysis& analysis, std::uint32_t channel,
                     const QuantiserSettings& settings, ChannelCodes& out) {
  if (settings.bits < 1 || settings.bits > 8)
    throw std::invalid_argument("QuantizeChannel: bits outside 1..8");
  const std::int32_t largest = (1 << settings.bits) - 1;
  const double lambda = std::max(0.0, settings.lambda);
  // A code costs its symbol and its value, a lone zero one symbol: making a
  // code zero saves `bits` bits at the least.
  const auto& coefficients = analysis.coefficients[channel];
  const std::size_t n = analysis.PixelCount();

  out.bits = settings.bits;
  out.scales.assign(analysis.groupCount, 0.0);
  std::vector<double> factor(analysis.groupCount, 0.0);
  // A code costs its symbol and its value, a lone zero one symbol: making a
  // code zero saves `bits` bits at the least.
  const double zeroCost = lambda * settings.bits;
  for (std::uint32_t g = 0; g < analysis.groupCount; ++g) {
    out.scales[g] = ChooseScale(analysis.magnitudes[channel][g], largest, settings.clip, zeroCost);
    if (out.scales[g] != 0) factor[g] = static_cast<double>(1.0L / out.scales[g]);
  }

  out.codes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t g = analysis.groupOf[i];
    const double x = coefficients[i];
    // Most codes are 0: a double product below 0.49 in magnitude lies within
    // 2^-52 of the extended one, which therefore rounds to 0 as well.
    if (std::fabs(out.scales[g] * x) < 0.49) {
      out.codes[i] = 0;
      continue;
    }
    long double q = std::rintl(static_cast<long double>(out.scales[g]) * x);
    q = std::clamp<long double>(q, -largest, largest);
    if (q != 0 && zeroCost > 0) {
      const double e = x - static_cast<double>(q) * factor[g];
      if (x * x - e * e < zeroCost) q = 0;
    }
    out.codes[i] = static_cast<std::int32_t>(q);
  }

  if (!settings.dropIsolated || lambda <= 0) return;
  // Codes in file order: a code between two stretches of zeros costs its
  // symbol and value and the split of the stretch; dropping it merges them.
  const std::uint64_t codeBits = 2 + static_cast<std::uint64_t>(settings.bits);
  std::size_t previous = std::numeric_limits<std::size_t>::max();  // last kept code
  std::size_t current = 0;
  while (current < n && out.codes[current] == 0) ++current;
  while (current < n) {
    std::size_t next = current + 1;
    while (next < n && out.codes[next] == 0) ++next;
    const std::uint64_t left = previous == std::numeric_limits<std::size_t>::max()
                                   ? current
                                   : current - previous - 1;
    const std::uint64_t right = next - current - 1;
    const std::uint64_t saved = ZeroStretchBits(left, settings.bits) + codeBits +
                                ZeroStretchBits(right, settings.bits) -
                                ZeroStretchBits(left + right + 1, settings.bits);
    const double x = coefficients[current];
    const double e = x - out.codes[current] * factor[analysis.groupOf[current]];
    if (x * x - e * e < lambda * static_cast<double>(saved))
      out.codes[current] = 0;
    else
      previous = current;
    current = next;
  }
}

namespace {

// The channel's decode: dequantiser and inverse transform.
void DecodeChannel(const Analysis& a, const ChannelCodes& codes, std::vector<double>& samples) {
  samples.resize(a.PixelCount());
  const auto w = static_cast<std::int32_t>(a.width), h = static_cast<std::int32_t>(a.height);
  wave::DequantizePlane(codes.codes, samples, a.width, a.height,
                        static_cast<std::int32_t>(a.levels), codes.scales);
  wave::InverseHaar(samples, samples, w, h, w, h, static_cast<std::int32_t>(a.levels));
}

double SquaredError(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

}  // namespace

double RefineCodes(const Analysis& a, std::uint32_t channel, ChannelCodes& codes, int rounds) {
  const std::int32_t largest = (1 << codes.bits) - 1;
  const auto& reference = a.reference[channel];
  const std::uint32_t w = a.width, h = a.height;
  std::vector<double> samples, residual(a.PixelCount());
  DecodeChannel(a, codes, samples);
  double error = SquaredError(samples, reference);
  std::vector<double> wanted = a.coefficients[channel];
  ChannelCodes trial = codes;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < residual.size(); ++i) residual[i] = reference[i] - samples[i];
    wave::ForwardHaar(residual, residual, w, h, w, h, a.levels);
    for (std::size_t i = 0; i < residual.size(); ++i) {
      wanted[i] += residual[i];
      const std::int32_t old = codes.codes[i];
      if (old == 0) continue;
      const double s = codes.scales[a.groupOf[i]];
      long double q = std::rintl(static_cast<long double>(s) * wanted[i]);
      q = std::clamp<long double>(q, -largest, largest);
      if (q == 0) q = old > 0 ? 1 : -1;
      trial.codes[i] = static_cast<std::int32_t>(q);
    }
    std::vector<double> trialSamples;
    DecodeChannel(a, trial, trialSamples);
    const double trialError = SquaredError(trialSamples, reference);
    if (!(trialError < error)) break;
    error = trialError;
    codes.codes = trial.codes;
    samples.swap(trialSamples);
  }
  return error;
}

}  // namespace rate

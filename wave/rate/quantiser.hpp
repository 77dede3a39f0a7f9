// The encoder's own quantiser. The file stores codes and one scale per
// sub-band group; how they are chosen is the encoder's business:
// - a group's scale need not map its largest magnitude onto the largest code:
//   clipping a few outliers buys precision for every other code of the group;
// - a code that the plain rounding makes non-zero becomes zero where the
//   squared error it saves is worth less than the bits it costs;
// - a code that breaks a stretch of zeros costs its own bits and splits a
//   run; it is dropped where that pays.
// Every decision weighs squared error against bits with one factor, lambda.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/numeric.hpp"
#include "rate/analysis.hpp"
#include "rate/quantize_run.hpp"
#include "rate/scratch.hpp"

namespace wave::rate {

struct QuantiserSettings {
  std::int32_t bits = 8;      // value width of the channel, 1..8
  double lambda = 0;          // squared error (sample units) one bit is worth
  bool clip = true;           // scales may clip a group's largest magnitudes
  bool dropIsolated = true;   // drop codes that break zero stretches where that pays
};

// Ext(s) * x rounded half to even, the rounding of the quantiser's
// products, as a double: exact while below 2^53 in magnitude, beyond that
// still far outside every code range. The extended product is formed only
// where the double product does not decide it.
inline double RoundProduct(double s, double x) {
  const double p = s * x;
  // The double product lies within 2^-33 of the exact one while its
  // magnitude is below 2^20, as does the extended one: one further than
  // 2^-30 from every half rounds as the extended one does.
  if (std::fabs(p) < 0x1p20) {
    constexpr double kRound = 0x1.8p52;  // adding and taking it away rounds to an integer
    const double r = (p + kRound) - kRound;
    if (std::fabs(p - r) < 0.5 - 0x1p-30) return r;
  }
  using numeric::Ext;
  const Ext product = static_cast<Ext>(s) * x;
  // From 2^63 up every extended value is an integer already.
  if (product < Ext(0x1p63) && -Ext(0x1p63) < product)
    return static_cast<double>(numeric::RoundHalfEvenClamped(
        product, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
  return static_cast<double>(product);
}

// The bits of k consecutive zero codes in the symbol and value streams with
// value width `bits`, as the zero-run coder writes them away from the plane's
// last code: runs of 2^(bits+2) zeros while they last, then one run or single
// Zero symbols for the rest.
std::uint64_t ZeroStretchBits(std::uint64_t k, std::int32_t bits);

// Codes and scales of one channel of the analysis. With lambda 0, clip and
// dropIsolated off it gives what QuantizePlane gives.
void QuantizeChannel(const Analysis& analysis, std::uint32_t channel,
                     const QuantiserSettings& settings, ChannelCodes& out);

// The first half of QuantizeChannel: the groups' scales.
void ChooseScales(const Analysis& analysis, std::uint32_t channel,
                  const QuantiserSettings& settings, std::vector<double>& scales);
// The second half: the codes of a width x height plane of coefficients at
// `levels` with the groups' scales, the zero rule and the dropping of
// isolated codes in the plane's order. A strip's own plane takes the whole
// plane's scales.
void QuantizePlaneAtScales(const double* coefficients, std::uint32_t width, std::uint32_t height,
                           std::uint32_t levels, const QuantiserSettings& settings,
                           const std::vector<double>& scales, std::int32_t* codes);

// The same into narrow codes (every width the file takes fits 16 bits).
void QuantizeChannel(const Analysis& analysis, std::uint32_t channel,
                     const QuantiserSettings& settings, NarrowCodes& out);
// The second half for the analysis' whole plane at `scales`, row by row
// (from its compact form where it has one).
template <typename Code>
void QuantizeAnalysis(const Analysis& analysis, std::uint32_t channel,
                      const QuantiserSettings& settings, const std::vector<double>& scales,
                      Code* codes);

// Drops the codes that break stretches of zeros, in the plane's order: a
// code between two stretches costs its symbol, its value and the split of
// the stretch, so it goes where pays(at, row, column, group, saved) says
// that the bits `saved` by merging the stretches are worth more than it.
template <typename Code, typename Pays>
void DropIsolatedCodes(Code* codes, std::uint32_t width, std::uint32_t height,
                       std::uint32_t levels, std::int32_t bits, Pays&& pays) {
  const std::size_t n = std::size_t{width} * height;
  const std::uint64_t codeBits = 2 + static_cast<std::uint64_t>(bits);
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
    const std::uint64_t saved = ZeroStretchBits(left, bits) + codeBits +
                                ZeroStretchBits(right, bits) -
                                ZeroStretchBits(left + right + 1, bits);
    if (pays(current, static_cast<std::uint32_t>(row),
             static_cast<std::uint32_t>(current - rowStart), g, saved))
      codes[current] = 0;
    else
      previous = current;
    current = next;
  }
}

// Each group's run quantiser at these scales: its scale, factor 1/s (0
// for a scale of 0), the width's largest code and the zero rule's cost
// lambda * bits (lambda below 0 taken as 0).
std::vector<RunQuantiser> GroupQuantisers(const QuantiserSettings& settings,
                                          const std::vector<double>& scales);

// The drop rule of a code whose squared error saved by keeping it is
// `gain` (x^2 - e^2), as one byte: it goes exactly where the bits saved
// reach the byte (255: never; no merge saves that many bits).
std::uint8_t DropThreshold(double gain, double lambda);

// Moves the channel's non-zero codes (never to zero, never from zero, so the
// coded size stays as it is) towards the values whose decode, with the
// decoder's edge-aware synthesis, comes nearest to the channel's samples:
// each round analyses what the decode still misses and requantises.
// Returns the squared error of the decode it keeps.
double RefineCodes(const Analysis& analysis, std::uint32_t channel, ChannelCodes& codes,
                   int rounds);
double RefineCodes(const Analysis& analysis, std::uint32_t channel, ChannelCodes& codes,
                   int rounds, Scratch& scratch);

// RefineCodes aiming at the forward transform of the analysis' reference
// samples (its coefficients need not be there).
double RefineCodesOfReference(const Analysis& analysis, std::uint32_t channel,
                              ChannelCodes& codes, int rounds, Scratch& scratch);


}  // namespace wave::rate

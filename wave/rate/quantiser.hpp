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

#include <cstdint>

#include "rate/analysis.hpp"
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
double RoundProduct(double s, double x);

// Codes and scales of one channel of the analysis. With lambda 0, clip and
// dropIsolated off it gives what QuantizePlane gives.
void QuantizeChannel(const Analysis& analysis, std::uint32_t channel,
                     const QuantiserSettings& settings, ChannelCodes& out);

// Moves the channel's non-zero codes (never to zero, never from zero, so the
// coded size stays as it is) towards the values whose decode, with the
// decoder's edge-aware synthesis, comes nearest to the channel's samples:
// each round analyses what the decode still misses and requantises.
// Returns the squared error of the decode it keeps.
double RefineCodes(const Analysis& analysis, std::uint32_t channel, ChannelCodes& codes,
                   int rounds);
double RefineCodes(const Analysis& analysis, std::uint32_t channel, ChannelCodes& codes,
                   int rounds, Scratch& scratch);
// The same as the analysis' last use of the channel: its coefficients serve
// as the working plane and are gone afterwards, as are its magnitudes.
double RefineCodesSpending(Analysis& analysis, std::uint32_t channel, ChannelCodes& codes,
                           int rounds, Scratch& scratch);

// The bits of k consecutive zero codes in the symbol and value streams with
// value width `bits`, as the zero-run coder writes them away from the plane's
// last code: runs of 2^(bits+2) zeros while they last, then one run or single
// Zero symbols for the rest.
std::uint64_t ZeroStretchBits(std::uint64_t k, std::int32_t bits);

}  // namespace wave::rate

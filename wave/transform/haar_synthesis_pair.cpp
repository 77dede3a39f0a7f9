// The vertical synthesis of one pair of rows, every column at once: the
// scalar reference. Row by row it gives exactly what the synthesis line
// kernel gives column by column.

#include "common/numeric.hpp"
#include "kernels/decode_kernels.hpp"
#include "transform/haar_pair.hpp"

namespace wave::kernels {

// Null rows stay null, since the kernels read null as a missing neighbour and an offset would hide
// that. The plain flag is carried over unchanged.
SynthesisPair ShiftPair(const SynthesisPair& pair, std::size_t columns) {
  SynthesisPair shifted = pair;
  for (const double*& row : shifted.low)
    if (row != nullptr) row += columns;
  for (const double*& row : shifted.detail)
    if (row != nullptr) row += columns;
  return shifted;
}

void SynthesisePairReference(const SynthesisPair& pair, double* first, double* second,
                             std::size_t width) {
  using numeric::Ext;
  const double* const L = pair.low[2];
  const double* const D = pair.detail[1];
  const Ext k = numeric::kHaarK;
  // The flag is tested before any neighbour row is touched, because the first and last pairs have
  // null entries among them.
  if (pair.plain) {
    for (std::size_t x = 0; x < width; ++x) {
      first[x] = numeric::Store((static_cast<Ext>(L[x]) + static_cast<Ext>(D[x])) * k);
      second[x] = numeric::Store((static_cast<Ext>(L[x]) - static_cast<Ext>(D[x])) * k);
    }
    return;
  }
  const double* const before = pair.low[1];
  const double* const after = pair.low[3];
  for (std::size_t x = 0; x < width; ++x) {
    const double l = L[x];
    const double d = D[x];
    // The choice is made per column, so neighbouring columns of one row may take different
    // formulas. A NaN detail compares unequal to zero and takes this branch.
    if (d != 0.0) {
      first[x] = numeric::Store((static_cast<Ext>(l) + static_cast<Ext>(d)) * k);
      second[x] = numeric::Store((static_cast<Ext>(l) - static_cast<Ext>(d)) * k);
      continue;
    }
    const double plain = transform::LowSample(l);
    // Take l = 10, before = 5, after = 12 and detail[0] zero. If low[4] holds 15 or is null, first
    // is (8 + 1) * k = 9k; if it holds 12, first stays 10k.
    const bool leanBack = pair.detail[0][x] == 0.0 && l != after[x] &&
                          (pair.low[4] == nullptr || after[x] != pair.low[4][x]);
    const bool leanAhead = pair.detail[2][x] == 0.0 && l != before[x] &&
                           (pair.low[0] == nullptr || before[x] != pair.low[0][x]);
    first[x] = leanBack ? transform::LeanSample(l, before[x]) : plain;
    second[x] = leanAhead ? transform::LeanSample(l, after[x]) : plain;
  }
}

}  // namespace wave::kernels

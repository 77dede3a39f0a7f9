// One pair of the synthesis line kernel in scalar extended precision, for
// the fast kernels' edges and for the rare elements they hand back. The
// same formulas as SynthesiseLine (haar_synthesis_line.cpp).
#pragma once

#include <cstddef>

#include "common/numeric.hpp"

namespace wave::transform {

// (a*wa + b*wb) * k rounded once; wa = wb = 1 is the plain synthesis
// (a + b) * k, exactly as the extended sum rounds it.
inline double PlainSample(double low, double detail) {
  return numeric::Store((static_cast<numeric::Ext>(low) + static_cast<numeric::Ext>(detail)) *
                        static_cast<numeric::Ext>(numeric::kHaarK));
}
inline double LeanSample(double own, double neighbour) {
  return numeric::Store((static_cast<numeric::Ext>(own) * numeric::kWeight08 +
                         static_cast<numeric::Ext>(neighbour) * numeric::kWeight02) *
                        static_cast<numeric::Ext>(numeric::kHaarK));
}
inline double LowSample(double low) {
  return numeric::Store(static_cast<numeric::Ext>(low) *
                        static_cast<numeric::Ext>(numeric::kHaarK));
}

// Pair j of a line with half size m, low values L[0..m-1] and details
// D[0..m-1] (contiguous).
inline void SynthesisePairOfLine(const double* L, const double* D, std::size_t j, std::size_t m,
                                 double& first, double& second) {
  const double l = L[j];
  const double d = D[j];
  if (j == 0 || j + 1 == m || d != 0.0) {
    first = PlainSample(l, d);
    second = numeric::Store((static_cast<numeric::Ext>(l) - static_cast<numeric::Ext>(d)) *
                            static_cast<numeric::Ext>(numeric::kHaarK));
    return;
  }
  const double plain = LowSample(l);
  const bool leanBack = D[j - 1] == 0.0 && l != L[j + 1] && (j + 2 == m || L[j + 1] != L[j + 2]);
  const bool leanAhead = D[j + 1] == 0.0 && l != L[j - 1] && (j == 1 || L[j - 1] != L[j - 2]);
  first = leanBack ? LeanSample(l, L[j - 1]) : plain;
  second = leanAhead ? LeanSample(l, L[j + 1]) : plain;
}

}  // namespace wave::transform

// The synthesis line kernel of InverseHaar, with the edge-aware rule for
// zero details.

#include "common/numeric.hpp"
#include "transform/haar_lines.hpp"

namespace wave::transform {

using numeric::Ext;

void SynthesiseLine(const double* in, std::ptrdiff_t inStep, double* out, std::ptrdiff_t outStep,
                    std::size_t length) {
  const Ext k = numeric::kHaarK;
  const std::size_t m = length / 2;
  const double* lowBase = in;
  const double* detailBase = in + static_cast<std::ptrdiff_t>(m) * inStep;
  auto L = [&](std::size_t j) { return lowBase[static_cast<std::ptrdiff_t>(j) * inStep]; };
  auto D = [&](std::size_t j) { return detailBase[static_cast<std::ptrdiff_t>(j) * inStep]; };
  // Pulled one fifth of the way toward the neighbouring low value.
  auto lean = [&](double own, double neighbour) {
    return numeric::Store((static_cast<Ext>(own) * numeric::kWeight08 +
                           static_cast<Ext>(neighbour) * numeric::kWeight02) *
                          k);
  };

  for (std::size_t j = 0; j < m; ++j) {
    const double l = L(j);
    const double d = D(j);
    double first, second;
    // == and != on doubles are quiet comparisons; -0.0 == 0.0.
    if (j == 0 || j + 1 == m || d != 0.0) {
      first = numeric::Store((static_cast<Ext>(l) + static_cast<Ext>(d)) * k);
      second = numeric::Store((static_cast<Ext>(l) - static_cast<Ext>(d)) * k);
    } else {
      // Interior pair, 1 <= j <= m-2: L[j-1], L[j+1], D[j-1], D[j+1] exist;
      // L[j+2] only up to j = m-3 and L[j-2] only from j = 2.
      const double plain = numeric::Store(static_cast<Ext>(l) * k);
      const bool leanBack =
          D(j - 1) == 0.0 && l != L(j + 1) && (j + 2 == m || L(j + 1) != L(j + 2));
      const bool leanAhead = D(j + 1) == 0.0 && l != L(j - 1) && (j == 1 || L(j - 1) != L(j - 2));
      first = leanBack ? lean(l, L(j - 1)) : plain;
      second = leanAhead ? lean(l, L(j + 1)) : plain;
    }
    out[static_cast<std::ptrdiff_t>(2 * j) * outStep] = first;
    out[static_cast<std::ptrdiff_t>(2 * j + 1) * outStep] = second;
  }
  if (length % 2 != 0) {
    const auto last = static_cast<std::ptrdiff_t>(length - 1);
    out[last * outStep] = in[last * inStep];
  }
}

}  // namespace wave::transform

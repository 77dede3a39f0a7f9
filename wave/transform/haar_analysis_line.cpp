// The analysis line kernel of ForwardHaar.

#include "common/numeric.hpp"
#include "transform/haar_lines.hpp"

namespace wave::transform {

using numeric::Ext;

// The sums, differences and products are formed in Ext and narrowed to double by Store alone. For
// length 5, half is 2: the lows go to positions 0 and 1, the details to 2 and 3.
void AnalyseLine(const double* in, std::ptrdiff_t inStep, double* out, std::ptrdiff_t outStep,
                 std::size_t length) {
  const Ext k = numeric::kHaarK;
  const std::size_t half = length / 2;
  double* low = out;
  double* detail = out + static_cast<std::ptrdiff_t>(half) * outStep;
  for (std::size_t s = 0; s < half; ++s) {
    const Ext a = in[static_cast<std::ptrdiff_t>(2 * s) * inStep];
    const Ext b = in[static_cast<std::ptrdiff_t>(2 * s + 1) * inStep];
    const auto at = static_cast<std::ptrdiff_t>(s) * outStep;
    low[at] = numeric::Store((a + b) * k);
    detail[at] = numeric::Store((a - b) * k);
  }
  // The unpaired sample sits at length - 1 in both layouts, just past the details, so it is copied
  // without the factor k.
  if (length % 2 != 0) {
    const auto last = static_cast<std::ptrdiff_t>(length - 1);
    out[last * outStep] = in[last * inStep];
  }
}

}  // namespace wave::transform

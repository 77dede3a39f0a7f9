// The quantiser's inner loop: the codes of a run of coefficients that share
// a scale. The scalar reference is here; every kernel set has a version
// that gives the same codes (kernels/vector/quantize_run.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave::rate {

// What one run is quantised with: the group's scale s and its factor
// f = 1/s (as the dequantiser multiplies), codes within +-largest, and the
// zero rule: a code that saves less squared error than zeroCost becomes 0
// (no rule where zeroCost is not above 0).
struct RunQuantiser {
  double scale = 0;
  double factor = 0;
  std::int32_t largest = 0;
  double zeroCost = 0;
};

// out[i] = the code of x[i]: RoundProduct(scale, x[i]) clamped to
// +-largest, then the zero rule.
void QuantizeRunReference(const double* x, std::size_t count, const RunQuantiser& q,
                          std::int32_t* out);
// The same codes from the chosen kernel set.
void QuantizeRun(const double* x, std::size_t count, const RunQuantiser& q, std::int32_t* out);

}  // namespace wave::rate

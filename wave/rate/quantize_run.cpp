/*
 * Quantises a run of coefficients sharing one scale, by the scalar rule or through the active
 * kernel set.
 */
#include "rate/quantize_run.hpp"

#include <algorithm>

#include "kernels/encode_kernels.hpp"
#include "rate/quantiser.hpp"

namespace wave::rate {

namespace {

inline std::int32_t CodeOf(double x, const RunQuantiser& q) {
  const double largest = q.largest;
  // Clamped while still a double: casting a product beyond the int32 range would be undefined.
  double code = std::clamp<double>(RoundProduct(q.scale, x), -largest, largest);
  if (code != 0 && q.zeroCost > 0) {
    const double e = x - code * q.factor;
    // Zeroing costs x^2, keeping e^2: with scale 1, x = 0.6 saves 0.36 - 0.16 = 0.20, so a
    // zeroCost of 0.25 drops it.
    if (x * x - e * e < q.zeroCost) code = 0;
  }
  return static_cast<std::int32_t>(code);
}

}  // namespace

void QuantizeRunReference(const double* x, std::size_t count, const RunQuantiser& q,
                          std::int32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = CodeOf(x[i], q);
}

void QuantizeRun(const double* x, std::size_t count, const RunQuantiser& q, std::int32_t* out) {
  kernels::ActiveEncodeKernels().quantizeRun(x, count, q, out);
}

}  // namespace wave::rate

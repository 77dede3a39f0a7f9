// The quantiser's inner loop: the codes of a run of coefficients that share
// a scale. A plain scalar reference, and AVX2 and AVX-512 versions that
// give the same codes (tests/rate checks them against each other).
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
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Only where the CPU has AVX2 (see QuantizeRun).
void QuantizeRunAvx2(const double* x, std::size_t count, const RunQuantiser& q,
                     std::int32_t* out);
// Only where the CPU has AVX-512F (see QuantizeRun).
void QuantizeRunAvx512(const double* x, std::size_t count, const RunQuantiser& q,
                       std::int32_t* out);
#endif
// The version of the kernel set the library runs (the reference where the
// set has none).
void QuantizeRun(const double* x, std::size_t count, const RunQuantiser& q, std::int32_t* out);

}  // namespace wave::rate

// Row kernels of the encoding half: extremes, scale, codes, thresholding.

#include <cmath>

#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"

namespace wave::quantise {

using numeric::Ext;

// Carries lo and hi in from the caller, so calling it row after row gives the extremes of a whole
// group. A NaN compares false both ways and replaces nothing.
void ScanExtremesRow(const double* coefficients, std::size_t count, double& lo, double& hi) {
  double l = lo, h = hi;
  for (std::size_t i = 0; i < count; ++i) {
    const double c = coefficients[i];
    if (c < l) l = c;
    // Not an else: starting from the sentinels, a first value of 5 has to replace both l and h.
    if (c > h) h = c;
  }
  lo = l;
  hi = h;
}

std::int32_t LargestCode(std::int32_t bits) {
  if (bits <= 0) return 0;
  if (bits >= 31) return 0x7FFFFFFF;
  return static_cast<std::int32_t>((std::uint32_t{1} << bits) - 1u);
}

// For m = 255, lo = -4 and hi = 2 the larger magnitude is 4 and the scale 63.75, so -4 becomes
// code -255 and 2, at 127.5, goes to the even 128.
double ChooseScale(std::int32_t largestCode, double lo, double hi) {
  // lo and hi never hold a NaN: an unordered comparison replaces nothing.
  if (lo == 0.0 && hi == 0.0) return 0.0;
  const double a = std::fabs(hi) >= std::fabs(lo) ? std::fabs(hi) : std::fabs(lo);
  // a > 0 here, so the division is defined; m / a may still exceed the
  // double range for a below about m * 5.6e-309.
  return numeric::Store(static_cast<Ext>(largestCode) / static_cast<Ext>(a));
}

void QuantizeRow(const double* coefficients, std::int32_t* codes, std::size_t count, double scale) {
  const Ext s = scale;
  for (std::size_t i = 0; i < count; ++i)
    codes[i] = numeric::RoundToInt32(s * static_cast<Ext>(coefficients[i]));
}

std::uint64_t ThresholdRow(double* coefficients, std::size_t count, double threshold) {
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double c = coefficients[i];
    // The zero test leaves existing zeros uncounted and keeps their sign. With threshold 0.5, the
    // row -0.5, 0.2, 0, 3 becomes 0, 0, 0, 3 and the count is 2.
    if (threshold >= std::fabs(c) && c != 0.0) {
      coefficients[i] = 0.0;
      ++changed;
    }
  }
  return changed;
}

std::size_t KeepRow(const double* coefficients, std::size_t count, double threshold, double& lo,
                    double& hi, std::uint32_t firstAt, std::uint32_t* at, double* value) {
  const bool thresholded = threshold > 0;
  double l = lo, h = hi;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double c = coefficients[i];
    // Done before the extremes are widened, so they describe the thresholded row: 3 and 0.1 under
    // threshold 0.5 bring lo down to 0, not 0.1.
    if (thresholded && threshold >= std::fabs(c) && c != 0.0) c = 0.0;
    if (c < l) l = c;
    if (c > h) h = c;
    if (c == 0.0) continue;
    // Places count from firstAt over the input, gaps included: with firstAt = 10 and threshold
    // 0.5, the row 0.3, -2, 0.5, 4 stores places 11 and 13.
    at[kept] = firstAt + static_cast<std::uint32_t>(i);
    value[kept] = c;
    ++kept;
  }
  lo = l;
  hi = h;
  return kept;
}

std::uint64_t CountZerosRow(const std::int32_t* codes, std::size_t count) {
  std::uint64_t zeros = 0;
  for (std::size_t i = 0; i < count; ++i) zeros += codes[i] == 0 ? 1 : 0;
  return zeros;
}

}  // namespace wave::quantise

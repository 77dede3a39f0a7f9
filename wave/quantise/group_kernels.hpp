// Row kernels of the quantiser, the dequantiser and the thresholding.
//
// Each is a pure function over caller-owned memory: a run of `count`
// consecutive elements of one row of one group. They are the plain
// extended-precision reference; faster kernels must match them bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave::quantise {

// --- encoding half ---------------------------------------------------------

// Where a group's search for its extremes starts: lo = +1e8, hi = -1e8. They
// decide nothing for a group with elements; an empty group keeps them.
inline constexpr double kExtremesLowStart = 100000000.0;
inline constexpr double kExtremesHighStart = -100000000.0;

// Widens [lo, hi] over coefficients: c < lo replaces lo, c > hi replaces hi.
// Both comparisons are strict and ordered, so a NaN raises the
// invalid-operation exception (and traps where that is enabled).
void ScanExtremesRow(const double* coefficients, std::size_t count, double& lo, double& hi);

// Widens [lo, hi] over the per-lane extremes of a vector scan, lane by lane
// (lows[i] against lo, highs[i] against hi) with ScanExtremesRow's strict
// comparisons.
inline void FoldLaneExtremes(const double* lows, const double* highs, int lanes, double& lo,
                             double& hi) {
  for (int lane = 0; lane < lanes; ++lane) {
    if (lows[lane] < lo) lo = lows[lane];
    if (highs[lane] > hi) hi = highs[lane];
  }
}

// The largest code of a bit width: 2^bits - 1. Bit widths below 0 count as
// 0 and above 31 as 31, so the value always fits a 32-bit signed integer.
std::int32_t LargestCode(std::int32_t bits);

// The scale of a group from its extremes: 0 when lo = hi = 0, otherwise
// m / max(|hi|, |lo|) (|hi| on a tie), formed in extended precision and
// rounded once to a double. A largest magnitude so small that the quotient
// exceeds the double range overflows (and traps where that is enabled).
double ChooseScale(std::int32_t largestCode, double lo, double hi);

// codes[i] = s * coefficients[i] in extended precision, rounded once to the
// nearest integer, halves to even. For coefficients of the group whose
// scale s was chosen from, every code lies within +-m.
void QuantizeRow(const double* coefficients, std::int32_t* codes, std::size_t count, double scale);

// Sets every c with threshold >= |c| and c != 0 to +0.0 and returns how many
// it set. The comparison is ordered: a NaN raises invalid-operation.
std::uint64_t ThresholdRow(double* coefficients, std::size_t count, double threshold);

// The finest group's row work of the road that keeps only what the
// threshold leaves: thresholds `count` coefficients as ThresholdRow does
// (when threshold > 0; the row itself is left as it is), widens [lo, hi]
// over the results as ScanExtremesRow does, and appends the results that
// are not zero (NaN included) to `value`, with their places firstAt + x to
// `at`. Returns how many it appended; both arrays need room for count + 8
// (the fast kernels store whole vectors).
std::size_t KeepRow(const double* coefficients, std::size_t count, double threshold, double& lo,
                    double& hi, std::uint32_t firstAt, std::uint32_t* at, double* value);

// The number of zero codes.
std::uint64_t CountZerosRow(const std::int32_t* codes, std::size_t count);

// --- decoding half ---------------------------------------------------------

// The dequantiser's factor for a stored scale: 0 for a scale of 0 (either
// sign), otherwise 1 / scale in extended precision rounded once to a double.
// A NaN scale raises invalid-operation; a scale so small that its reciprocal
// exceeds the double range overflows.
double DequantizeFactor(double scale);

// coefficients[i] = codes[i] * factor in extended precision (the code taken
// exactly), rounded once to a double.
void DequantizeRow(const std::int32_t* codes, double* coefficients, std::size_t count,
                   double factor);

}  // namespace wave::quantise

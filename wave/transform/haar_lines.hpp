// Line kernels of the Haar transforms: one analysis line, one synthesis line.
//
// A line is `length` samples spaced `step` elements apart (1 along a row, the
// stride down a column). Each kernel is a pure function: it reads only its
// input line and writes only its output line, which must not overlap. These
// are the plain extended-precision reference; faster kernels must match
// them bit for bit.
//
// Both kernels treat a line of odd length alike: its last sample belongs to
// no pair and is copied unchanged, so analysis followed by synthesis restores
// it. A line shorter than 2 is thus copied as it is.
#pragma once

#include <cstddef>

namespace wave::transform {

// Encoding half. With h = length / 2, for every pair s = 0 .. h-1:
//   out[s]     = (in[2s] + in[2s+1]) * k      (low)
//   out[h + s] = (in[2s] - in[2s+1]) * k      (detail)
void AnalyseLine(const double* in, std::ptrdiff_t inStep, double* out, std::ptrdiff_t outStep,
                 std::size_t length);

// Decoding half. With m = length / 2, L[j] = in[j] and D[j] = in[m + j],
// pair j rebuilds out[2j] and out[2j+1]. The plain synthesis is
//   out[2j] = (L[j] + D[j]) * k,   out[2j+1] = (L[j] - D[j]) * k.
// The first and the last pair always take it (so lines of 2 to 5 samples are
// plain throughout). An interior pair 1 <= j <= m-2 whose detail is zero
// (+0.0 or -0.0) decides its two samples independently:
//   out[2j]   = (L[j]*0.8 + L[j-1]*0.2) * k  when D[j-1] = 0, L[j] != L[j+1]
//               and (j = m-2 or L[j+1] != L[j+2]); otherwise L[j] * k;
//   out[2j+1] = (L[j]*0.8 + L[j+1]*0.2) * k  when D[j+1] = 0, L[j] != L[j-1]
//               and (j = 1 or L[j-1] != L[j-2]); otherwise L[j] * k.
// All tests compare stored doubles exactly and quietly (a NaN raises nothing).
void SynthesiseLine(const double* in, std::ptrdiff_t inStep, double* out, std::ptrdiff_t outStep,
                    std::size_t length);

}  // namespace wave::transform

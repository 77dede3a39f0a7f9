// The kernels of the encoding half, as a table per kernel set (see
// decode_kernels.hpp for the decoding half). Every table gives the same
// results bit for bit as the scalar references.
//
// The analysis and the forward colour conversion keep their x87 kernels in
// every set: their formulas have no branches, and an x87 sum and product
// per sample (about a cycle) beat the double-double arithmetic that gives
// the extended result in SIMD lanes (measured at half the speed with AVX2;
// bench/ keeps the figures). The quantiser's passes have fast kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/kernel_set.hpp"

namespace wave::kernels {

struct EncodeKernels {
  // The analysis line kernel on a contiguous line (see haar_lines.hpp).
  void (*analyseLine)(const double* in, double* out, std::size_t length);
  // One pair of rows of the vertical analysis, `width` columns at once:
  //   low[x] = (upper[x] + lower[x]) * k,  detail[x] = (upper[x] - lower[x]) * k
  void (*analysePair)(const double* upper, const double* lower, double* low, double* detail,
                      std::size_t width);
  // RgbToYuvRow (colour_rows.hpp).
  void (*rgbToYuvRow)(const double* red, const double* green, const double* blue, double* y,
                      double* u, double* v, std::size_t count);
  // ScanExtremesRow and QuantizeRow (quantise/group_kernels.hpp).
  void (*scanExtremesRow)(const double* coefficients, std::size_t count, double& lo, double& hi);
  void (*quantizeRow)(const double* coefficients, std::int32_t* codes, std::size_t count,
                      double scale);
  // ThresholdRow (quantise/group_kernels.hpp).
  std::uint64_t (*thresholdRow)(double* coefficients, std::size_t count, double threshold);
};

// The table of a set; an unavailable set gives the reference table.
const EncodeKernels& GetEncodeKernels(KernelSet set);

void AnalysePairReference(const double* upper, const double* lower, double* low, double* detail,
                          std::size_t width);

#if defined(WAVE_SIMD_AVX2)
void ScanExtremesRowAvx2(const double* coefficients, std::size_t count, double& lo, double& hi);
void QuantizeRowAvx2(const double* coefficients, std::int32_t* codes, std::size_t count,
                     double scale);
std::uint64_t ThresholdRowAvx2(double* coefficients, std::size_t count, double threshold);

// The analysis and the forward colour conversion on eight lanes
// (haar_analysis_avx512.cpp, colour_forward_avx512.cpp); AVX-512F only.
void AnalyseLineAvx512(const double* in, double* out, std::size_t length);
void AnalysePairAvx512(const double* upper, const double* lower, double* low, double* detail,
                       std::size_t width);
void RgbToYuvRowAvx512(const double* red, const double* green, const double* blue, double* y,
                       double* u, double* v, std::size_t count);
#endif

}  // namespace wave::kernels

// The kernels of the encoding half, as a table per kernel set (see
// decode_kernels.hpp for the decoding half). Every table gives the same
// results bit for bit as the scalar references.
//
// The quantiser's passes, KeepRow, the colour rows and the analysis of a
// pair of rows (along both rows, then across, in registers) have fast
// kernels in the Avx2 and Avx512 sets. The row-pair analysis beats the x87
// kernels' three passes (bench/kernels_bench.cpp, a pair of rows of 4096,
// Release: AVX-512 about three times their speed, AVX2 a fifth faster,
// its four lanes paying for the exactness test and the range check that
// AVX-512's exception suppression makes unnecessary). A single analysis
// pass (one line, or one pair of rows already analysed along the row) is
// no faster in SIMD lanes than in the x87 kernels: an x87 sum and product
// per value (about a cycle) cost no more than the double-double arithmetic
// and the midpoint test that give the extended result, and each pass goes
// through memory (AVX-512 kernels of them, since removed, measured
// AnalysePair 3.6-3.8 us against 3.3-3.7 us, AnalyseLine 1.9-2.0 us against
// 1.8-1.9 us, one Xeon core). Every set keeps the x87 kernels for those.
// For the thresholded road both sets have the pair's analysis and
// keeping in one kernel, which forms exactly only the details that may
// survive (AnalyseAndKeepRowPair: AVX-512 2.5 us, AVX2 6.0 us, the
// reference 23 us, on rows where about two details in a hundred survive;
// one EPYC core, loaded).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_set.hpp"

namespace wave::rate {
struct RunQuantiser;
}

namespace wave::kernels {

// Where analyseAndKeepRowPair puts one row's kept details: the places and
// values from `at` and `value` on (room for the row's count + 8), the
// places counted from firstAt; `kept` is set to how many it keeps.
struct KeptRow {
  std::uint32_t firstAt;
  std::uint32_t* at;
  double* value;
  std::size_t kept;
};

struct EncodeKernels {
  // The analysis line kernel on a contiguous line (see haar_lines.hpp).
  void (*analyseLine)(const double* in, double* out, std::size_t length);
  // One pair of rows of the vertical analysis, `width` columns at once:
  //   low[x] = (upper[x] + lower[x]) * k,  detail[x] = (upper[x] - lower[x]) * k
  void (*analysePair)(const double* upper, const double* lower, double* low, double* detail,
                      std::size_t width);
  // Step 0's work on one pair of rows of the region, `width` columns: both
  // rows along the row (into `scratch`, 2 * width doubles, which the fast
  // kernels need not use), then the pair across the columns; the results
  // of analyseLine twice and analysePair.
  void (*analyseRowPair)(const double* upper, const double* lower, double* low, double* detail,
                         std::size_t width, double* scratch);
  // RgbToYuvRow (colour_rows.hpp).
  void (*rgbToYuvRow)(const double* red, const double* green, const double* blue, double* y,
                      double* u, double* v, std::size_t count);
  // RgbToChannelRow (colour_rows.hpp).
  void (*rgbToChannelRow)(const double* red, const double* green, const double* blue,
                          double* out, std::size_t count, int channel);
  // RgbBytesToYuvRow (colour_rows.hpp).
  void (*rgbBytesToYuvRow)(const std::uint8_t* pixels, double* y, double* u, double* v,
                           std::size_t count);
  // SplitRgbRow (colour_rows.hpp).
  void (*splitRgbRow)(const std::uint8_t* pixels, double* red, double* green, double* blue,
                      std::size_t count);
  // ScanExtremesRow and QuantizeRow (quantise/group_kernels.hpp).
  void (*scanExtremesRow)(const double* coefficients, std::size_t count, double& lo, double& hi);
  void (*quantizeRow)(const double* coefficients, std::int32_t* codes, std::size_t count,
                      double scale);
  // QuantizeRunReference (rate/quantize_run.hpp): the rate control's codes
  // of a run of coefficients that share a scale.
  void (*quantizeRun)(const double* x, std::size_t count, const rate::RunQuantiser& q,
                      std::int32_t* out);
  // ThresholdRow (quantise/group_kernels.hpp).
  std::uint64_t (*thresholdRow)(double* coefficients, std::size_t count, double threshold);
  // KeepRow (quantise/group_kernels.hpp).
  std::size_t (*keepRow)(const double* coefficients, std::size_t count, double threshold,
                         double& lo, double& hi, std::uint32_t firstAt, std::uint32_t* at,
                         double* value);
  // A streamed step's work on one pair of rows of a thresholded image,
  // `width` columns: the results of analyseRowPair and then of keepRow over
  // its details, with the details that the threshold zeroes never formed
  // exactly (the fast kernel bounds them first).
  //  - lowBand[0 .. width/2) gets low[0 .. width/2), bit for bit;
  //  - the details, in the order the encoder settles them, are thresholded
  //    and kept as keepRow keeps them (the same values, places, order and
  //    counts): first low[width/2 .. width) into upperKept, with places
  //    upperKept.firstAt + (x - width/2), then detail[0 .. width) into
  //    lowerKept, with places lowerKept.firstAt + x;
  //  - lo and hi are widened over them as keepRow widens them, except that
  //    an extreme of zero may come out as either zero, +0 or -0 (the
  //    encoder uses only their magnitudes: quantise::ChooseScale).
  // `scratch` holds 4 * width + 16 doubles.
  void (*analyseAndKeepRowPair)(const double* upper, const double* lower, std::size_t width,
                                double threshold, double* lowBand, double& lo, double& hi,
                                KeptRow& upperKept, KeptRow& lowerKept, double* scratch);
};

// The table of a set; a set that cannot run here gives the reference table.
const EncodeKernels& EncodeKernelsOf(CpuSet set);
// The table of ActiveKernelSet(): what a public operation runs.
inline const EncodeKernels& ActiveEncodeKernels() { return EncodeKernelsOf(ActiveKernelSet()); }

void AnalysePairReference(const double* upper, const double* lower, double* low, double* detail,
                          std::size_t width);
void AnalyseRowPairReference(const double* upper, const double* lower, double* low,
                             double* detail, std::size_t width, double* scratch);
void AnalyseAndKeepRowPairReference(const double* upper, const double* lower, std::size_t width,
                                    double threshold, double* lowBand, double& lo, double& hi,
                                    KeptRow& upperKept, KeptRow& lowerKept, double* scratch);

#if defined(WAVE_SIMD_AVX2)
void RgbToChannelRowAvx512(const double* red, const double* green, const double* blue,
                           double* out, std::size_t count, int channel);
void QuantizeRowAvx512(const double* coefficients, std::int32_t* codes, std::size_t count,
                       double scale);
void SplitRgbRowAvx512(const std::uint8_t* pixels, double* red, double* green, double* blue,
                       std::size_t count);
void ScanExtremesRowAvx2(const double* coefficients, std::size_t count, double& lo, double& hi);
void QuantizeRowAvx2(const double* coefficients, std::int32_t* codes, std::size_t count,
                     double scale);
void QuantizeRunAvx2(const double* x, std::size_t count, const rate::RunQuantiser& q,
                     std::int32_t* out);
void QuantizeRunAvx512(const double* x, std::size_t count, const rate::RunQuantiser& q,
                       std::int32_t* out);
std::uint64_t ThresholdRowAvx2(double* coefficients, std::size_t count, double threshold);
void RgbToYuvRowAvx2(const double* red, const double* green, const double* blue, double* y,
                     double* u, double* v, std::size_t count);
void RgbToChannelRowAvx2(const double* red, const double* green, const double* blue,
                         double* out, std::size_t count, int channel);
void RgbBytesToYuvRowAvx2(const std::uint8_t* pixels, double* y, double* u, double* v,
                          std::size_t count);
void SplitRgbRowAvx2(const std::uint8_t* pixels, double* red, double* green, double* blue,
                     std::size_t count);
std::size_t KeepRowAvx2(const double* coefficients, std::size_t count, double threshold,
                        double& lo, double& hi, std::uint32_t firstAt, std::uint32_t* at,
                        double* value);
std::size_t KeepRowAvx512(const double* coefficients, std::size_t count, double threshold,
                          double& lo, double& hi, std::uint32_t firstAt, std::uint32_t* at,
                          double* value);

// The analysis of row pairs (vector/analysis_set.cpp) and, on eight lanes,
// the forward colour conversion (vector/encode_set.cpp); the AVX-512 ones
// AVX-512F only.
void AnalyseRowPairAvx2(const double* upper, const double* lower, double* low, double* detail,
                        std::size_t width, double* scratch);
void AnalyseAndKeepRowPairAvx2(const double* upper, const double* lower, std::size_t width,
                               double threshold, double* lowBand, double& lo, double& hi,
                               KeptRow& upperKept, KeptRow& lowerKept, double* scratch);
void AnalyseRowPairAvx512(const double* upper, const double* lower, double* low, double* detail,
                          std::size_t width, double* scratch);
void AnalyseAndKeepRowPairAvx512(const double* upper, const double* lower, std::size_t width,
                                 double threshold, double* lowBand, double& lo, double& hi,
                                 KeptRow& upperKept, KeptRow& lowerKept, double* scratch);
void RgbToYuvRowAvx512(const double* red, const double* green, const double* blue, double* y,
                       double* u, double* v, std::size_t count);
void RgbBytesToYuvRowAvx512(const std::uint8_t* pixels, double* y, double* u, double* v,
                            std::size_t count);
#endif

#if defined(WAVE_SIMD_NEON)
// ARM64 NEON kernels (vector/encode_set.cpp built for neon/lanes.hpp).
void QuantizeRunNeon(const double* x, std::size_t count, const rate::RunQuantiser& q,
                     std::int32_t* out);
void QuantizeRowNeon(const double* coefficients, std::int32_t* codes, std::size_t count,
                     double scale);
void RgbToYuvRowNeon(const double* red, const double* green, const double* blue, double* y,
                     double* u, double* v, std::size_t count);
void RgbToChannelRowNeon(const double* red, const double* green, const double* blue, double* out,
                         std::size_t count, int channel);
void RgbBytesToYuvRowNeon(const std::uint8_t* pixels, double* y, double* u, double* v,
                          std::size_t count);
void SplitRgbRowNeon(const std::uint8_t* pixels, double* red, double* green, double* blue,
                     std::size_t count);
std::size_t KeepRowNeon(const double* coefficients, std::size_t count, double threshold,
                        double& lo, double& hi, std::uint32_t firstAt, std::uint32_t* at,
                        double* value);
#endif

}  // namespace wave::kernels

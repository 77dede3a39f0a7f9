// The encoding half's kernel tables.

#include "kernels/encode_kernels.hpp"

#include <algorithm>

#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"
#include "rate/quantize_run.hpp"
#include "transform/colour_rows.hpp"
#include "transform/haar_lines.hpp"

namespace wave::kernels {

namespace {

void AnalyseLineReference(const double* in, double* out, std::size_t length) {
  transform::AnalyseLine(in, 1, out, 1, length);
}

// The thresholded road's row pair as a set's kernels do it one after
// another: the pair analysed, then its details kept.
template <auto AnalyseRowPair, auto KeepRow>
void AnalyseAndKeepRowPairInSteps(const double* upper, const double* lower, std::size_t width,
                                  double threshold, double* lowBand, double& lo, double& hi,
                                  KeptRow& upperKept, KeptRow& lowerKept, double* scratch) {
  const std::size_t half = width / 2;
  double* const low = scratch + 2 * width;
  double* const detail = scratch + 3 * width;
  AnalyseRowPair(upper, lower, low, detail, width, scratch);
  std::copy(low, low + half, lowBand);
  upperKept.kept = KeepRow(low + half, width - half, threshold, lo, hi, upperKept.firstAt,
                           upperKept.at, upperKept.value);
  lowerKept.kept = KeepRow(detail, width, threshold, lo, hi, lowerKept.firstAt, lowerKept.at,
                           lowerKept.value);
}

constexpr EncodeKernels kReference = {
    AnalyseLineReference,       AnalysePairReference,       AnalyseRowPairReference,
    transform::RgbToYuvRow,     transform::RgbToChannelRow, transform::RgbBytesToYuvRow,
    transform::SplitRgbRow,     quantise::ScanExtremesRow,  quantise::QuantizeRow,
    rate::QuantizeRunReference, quantise::ThresholdRow,     quantise::KeepRow,
    AnalyseAndKeepRowPairReference,
};

#if defined(WAVE_SIMD_AVX2)
// Each level is the one below with its own kernels put in.
constexpr EncodeKernels kAvx2 = [] {
  EncodeKernels k = kReference;
  k.scanExtremesRow = ScanExtremesRowAvx2;
  k.quantizeRow = QuantizeRowAvx2;
  k.quantizeRun = QuantizeRunAvx2;
  k.thresholdRow = ThresholdRowAvx2;
  k.keepRow = KeepRowAvx2;
  k.analyseRowPair = AnalyseRowPairAvx2;
  k.analyseAndKeepRowPair = AnalyseAndKeepRowPairAvx2;
  k.rgbToYuvRow = RgbToYuvRowAvx2;
  k.rgbToChannelRow = RgbToChannelRowAvx2;
  k.rgbBytesToYuvRow = RgbBytesToYuvRowAvx2;
  k.splitRgbRow = SplitRgbRowAvx2;
  return k;
}();
// The AVX-512 analysis kernels of single lines and pairs are no faster than
// the x87 ones (see encode_kernels.hpp); the table keeps the x87 kernels
// for those, and takes the AVX-512 kernel of a whole row pair (about twice
// the x87 kernels' speed).
constexpr EncodeKernels kAvx512 = [] {
  EncodeKernels k = kAvx2;
  k.analyseRowPair = AnalyseRowPairAvx512;
  k.rgbToYuvRow = RgbToYuvRowAvx512;
  k.rgbToChannelRow = RgbToChannelRowAvx512;
  k.rgbBytesToYuvRow = RgbBytesToYuvRowAvx512;
  k.splitRgbRow = SplitRgbRowAvx512;
  k.quantizeRow = QuantizeRowAvx512;
  k.quantizeRun = QuantizeRunAvx512;
  k.keepRow = KeepRowAvx512;
  k.analyseAndKeepRowPair = AnalyseAndKeepRowPairAvx512;
  return k;
}();
#endif

#if defined(WAVE_SIMD_NEON)
// The analysis, the scan of extremes and the thresholding stay the
// reference's.
constexpr EncodeKernels kNeon = [] {
  EncodeKernels k = kReference;
  k.quantizeRow = QuantizeRowNeon;
  k.quantizeRun = QuantizeRunNeon;
  k.keepRow = KeepRowNeon;
  k.analyseAndKeepRowPair = AnalyseAndKeepRowPairInSteps<AnalyseRowPairReference, KeepRowNeon>;
  k.rgbToYuvRow = RgbToYuvRowNeon;
  k.rgbToChannelRow = RgbToChannelRowNeon;
  k.rgbBytesToYuvRow = RgbBytesToYuvRowNeon;
  k.splitRgbRow = SplitRgbRowNeon;
  return k;
}();
#endif

}  // namespace

void AnalysePairReference(const double* upper, const double* lower, double* low, double* detail,
                          std::size_t width) {
  using numeric::Ext;
  const Ext k = numeric::kHaarK;
  for (std::size_t x = 0; x < width; ++x) {
    const Ext a = upper[x], b = lower[x];
    low[x] = numeric::Store((a + b) * k);
    detail[x] = numeric::Store((a - b) * k);
  }
}

void AnalyseRowPairReference(const double* upper, const double* lower, double* low,
                             double* detail, std::size_t width, double* scratch) {
  AnalyseLineReference(upper, scratch, width);
  AnalyseLineReference(lower, scratch + width, width);
  AnalysePairReference(scratch, scratch + width, low, detail, width);
}

void AnalyseAndKeepRowPairReference(const double* upper, const double* lower, std::size_t width,
                                    double threshold, double* lowBand, double& lo, double& hi,
                                    KeptRow& upperKept, KeptRow& lowerKept, double* scratch) {
  AnalyseAndKeepRowPairInSteps<AnalyseRowPairReference, quantise::KeepRow>(
      upper, lower, width, threshold, lowBand, lo, hi, upperKept, lowerKept, scratch);
}

const EncodeKernels& EncodeKernelsOf(CpuSet set) {
  if (!CpuSetAvailable(set)) return kReference;
  switch (set) {
#if defined(WAVE_SIMD_AVX2)
    case CpuSet::Avx2: return kAvx2;
    case CpuSet::Avx512: return kAvx512;
#endif
#if defined(WAVE_SIMD_NEON)
    case CpuSet::Neon: return kNeon;
#endif
    default: return kReference;
  }
}

}  // namespace wave::kernels

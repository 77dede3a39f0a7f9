// The kernels of the decoding half, as a table per kernel set.
//
// Every entry is a pure function over caller-owned memory. The Reference
// table holds the scalar extended-precision kernels; every other table
// gives the same doubles (and bytes) bit for bit, which tests/simd checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_set.hpp"

namespace wave::kernels {

// The rows that pair j of a vertical synthesis pass reads, for one run of
// columns: low[i] is row L[j-2+i] and detail[i] is row D[j-1+i].
//   plain: pair 0 or m-1; only low[2] and detail[1] are read.
//   otherwise (1 <= j <= m-2): low[1..3] and detail[0..2] are read, and
//   low[0] (L[j-2]) and low[4] (L[j+2]) where they exist: low[0] is null
//   for j = 1 and low[4] for j = m-2.
struct SynthesisPair {
  const double* low[5];
  const double* detail[3];
  bool plain;
};

// The pair shifted `columns` columns to the right.
SynthesisPair ShiftPair(const SynthesisPair& pair, std::size_t columns);

struct DecodeKernels {
  // The synthesis line kernel on a contiguous line (see haar_lines.hpp).
  void (*synthesiseLine)(const double* in, double* out, std::size_t length);
  // One pair of the vertical synthesis for `width` columns at once: the
  // line kernel's rows 2j and 2j+1 of every column.
  void (*synthesisePair)(const SynthesisPair& pair, double* first, double* second,
                         std::size_t width);
  // YuvToRgbRow (colour_rows.hpp).
  void (*yuvToRgbRow)(const double* y, const double* u, const double* v, double* red,
                      double* green, double* blue, std::size_t count);
  // code * factor in extended precision, rounded once to a double.
  void (*dequantizeRow)(const std::int32_t* codes, double* out, std::size_t count,
                        double factor);
  void (*dequantizeRow16)(const std::int16_t* codes, double* out, std::size_t count,
                          double factor);
  // SampleToByte of each sample.
  void (*greyToBytes)(const double* samples, std::uint8_t* out, std::size_t count);
  // Little-endian words 0x00RRGGBB of each sample triple.
  void (*rgbToWords)(const double* red, const double* green, const double* blue,
                     std::uint8_t* out, std::size_t count);
  // Those words (bytes B, G, R, 0) to R, G, B bytes: `count` words in,
  // exactly 3 * count bytes out.
  void (*wordsToRgb)(const std::uint8_t* words, std::uint8_t* rgb, std::size_t count);
  // The end of a colour decode for one row: synthesiseLine on each of the
  // rows y, u, v of the last vertical pass (`width` doubles each), then
  // yuvToRgbRow and rgbToWords into `width` words. Only the words are
  // output; `scratch` holds 6 * width doubles for kernels that need them.
  void (*finishColourRow)(const double* y, const double* u, const double* v, std::uint8_t* out,
                          std::size_t width, double* scratch);
  // The same for a grey row: synthesiseLine, then greyToBytes; `scratch`
  // holds width doubles.
  void (*finishGreyRow)(const double* row, std::uint8_t* out, std::size_t width, double* scratch);
};

// The table of a set; a set that cannot run here gives the reference table.
const DecodeKernels& DecodeKernelsOf(CpuSet set);
// The table of ActiveKernelSet(): what a public operation runs.
inline const DecodeKernels& ActiveDecodeKernels() { return DecodeKernelsOf(ActiveKernelSet()); }

// The scalar references that are not kernels of their own elsewhere.
void SynthesisePairReference(const SynthesisPair& pair, double* first, double* second,
                             std::size_t width);
void DequantizeRow16Reference(const std::int16_t* codes, double* out, std::size_t count,
                              double factor);
void GreyToBytesReference(const double* samples, std::uint8_t* out, std::size_t count);
void RgbToWordsReference(const double* red, const double* green, const double* blue,
                         std::uint8_t* out, std::size_t count);
void WordsToRgbReference(const std::uint8_t* words, std::uint8_t* rgb, std::size_t count);

#if defined(WAVE_SIMD_AVX2)
// AVX2 + FMA kernels; only to be called when CpuSetAvailable(CpuSet::Avx2).
void SynthesiseLineAvx2(const double* in, double* out, std::size_t length);
void SynthesisePairAvx2(const SynthesisPair& pair, double* first, double* second,
                        std::size_t width);
void YuvToRgbRowAvx2(const double* y, const double* u, const double* v, double* red,
                     double* green, double* blue, std::size_t count);
void DequantizeRowAvx2(const std::int32_t* codes, double* out, std::size_t count, double factor);
void DequantizeRow16Avx2(const std::int16_t* codes, double* out, std::size_t count,
                         double factor);
void GreyToBytesAvx2(const double* samples, std::uint8_t* out, std::size_t count);
void RgbToWordsAvx2(const double* red, const double* green, const double* blue,
                    std::uint8_t* out, std::size_t count);
void WordsToRgbAvx2(const std::uint8_t* words, std::uint8_t* rgb, std::size_t count);
void FinishColourRowAvx2(const double* y, const double* u, const double* v, std::uint8_t* out,
                         std::size_t width, double* scratch);
void FinishGreyRowAvx2(const double* row, std::uint8_t* out, std::size_t width, double* scratch);
// AVX-512F kernels; only when CpuSetAvailable(CpuSet::Avx512).
void SynthesiseLineAvx512(const double* in, double* out, std::size_t length);
void SynthesisePairAvx512(const SynthesisPair& pair, double* first, double* second,
                          std::size_t width);
void YuvToRgbRowAvx512(const double* y, const double* u, const double* v, double* red,
                       double* green, double* blue, std::size_t count);
void DequantizeRowAvx512(const std::int32_t* codes, double* out, std::size_t count,
                         double factor);
void DequantizeRow16Avx512(const std::int16_t* codes, double* out, std::size_t count,
                           double factor);
void FinishColourRowAvx512(const double* y, const double* u, const double* v, std::uint8_t* out,
                           std::size_t width, double* scratch);
void FinishGreyRowAvx512(const double* row, std::uint8_t* out, std::size_t width,
                         double* scratch);
#endif

#if defined(WAVE_SIMD_NEON)
// ARM64 NEON kernels (vector/decode_set.cpp built for neon/lanes.hpp).
void SynthesiseLineNeon(const double* in, double* out, std::size_t length);
void SynthesisePairNeon(const SynthesisPair& pair, double* first, double* second,
                        std::size_t width);
void YuvToRgbRowNeon(const double* y, const double* u, const double* v, double* red,
                     double* green, double* blue, std::size_t count);
void DequantizeRowNeon(const std::int32_t* codes, double* out, std::size_t count, double factor);
void DequantizeRow16Neon(const std::int16_t* codes, double* out, std::size_t count,
                         double factor);
void FinishColourRowNeon(const double* y, const double* u, const double* v, std::uint8_t* out,
                         std::size_t width, double* scratch);
void FinishGreyRowNeon(const double* row, std::uint8_t* out, std::size_t width, double* scratch);
#endif

}  // namespace wave::kernels

// The decoding half's kernel tables.

#include "kernels/decode_kernels.hpp"

#include "common/numeric.hpp"
#include "decode/sample_to_byte.hpp"
#include "quantise/group_kernels.hpp"
#include "transform/colour_rows.hpp"
#include "transform/haar_lines.hpp"
#include "wave/decode.hpp"

namespace wave::kernels {

namespace {

// Builds a constant table of decoding functions for each instruction set compiled in, and picks
// one at run time. The reference table is complete, and each other table starts as a copy of a
// lower one and overwrites entries, so an entry left alone still has a working function. The
// reference row ends chain line synthesis, colour conversion where needed and byte packing through
// caller-supplied scratch.
void SynthesiseLineReference(const double* in, double* out, std::size_t length) {
  transform::SynthesiseLine(in, 1, out, 1, length);
}

// The end of a row as the row kernels of a set do it one after another.
template <auto Line, auto Colour, auto Words>
void FinishColourRowInSteps(const double* y, const double* u, const double* v, std::uint8_t* out,
                            std::size_t width, double* scratch) {
  // Scratch must hold six widths: three synthesised planes, then three colour planes. With width
  // 100, rgb starts at 300 and the last plane ends at 600.
  double* const samples[3] = {scratch, scratch + width, scratch + 2 * width};
  double* const rgb = scratch + 3 * width;
  Line(y, samples[0], width);
  Line(u, samples[1], width);
  Line(v, samples[2], width);
  Colour(samples[0], samples[1], samples[2], rgb, rgb + width, rgb + 2 * width, width);
  Words(rgb, rgb + width, rgb + 2 * width, out, width);
}
template <auto Line, auto Bytes>
void FinishGreyRowInSteps(const double* row, std::uint8_t* out, std::size_t width,
                          double* scratch) {
  // One width of scratch is enough here, since the single synthesised line goes straight to bytes.
  Line(row, scratch, width);
  Bytes(scratch, out, width);
}

// The entries are positional, so their order must follow the members of DecodeKernels. The two row
// ends bind their steps as template arguments: replacing synthesiseLine in a copied table does not
// change them.
constexpr DecodeKernels kReference = {
    SynthesiseLineReference,
    SynthesisePairReference,
    transform::YuvToRgbRow,
    quantise::DequantizeRow,
    DequantizeRow16Reference,
    GreyToBytesReference,
    RgbToWordsReference,
    WordsToRgbReference,
    FinishColourRowInSteps<SynthesiseLineReference, transform::YuvToRgbRow, RgbToWordsReference>,
    FinishGreyRowInSteps<SynthesiseLineReference, GreyToBytesReference>,
};

#if defined(WAVE_SIMD_AVX2)
// Each level is the one below with its own kernels put in.
constexpr DecodeKernels kAvx2 = [] {
  DecodeKernels k = kReference;
  k.synthesiseLine = SynthesiseLineAvx2;
  k.synthesisePair = SynthesisePairAvx2;
  k.yuvToRgbRow = YuvToRgbRowAvx2;
  k.dequantizeRow = DequantizeRowAvx2;
  k.dequantizeRow16 = DequantizeRow16Avx2;
  k.greyToBytes = GreyToBytesAvx2;
  k.rgbToWords = RgbToWordsAvx2;
  k.wordsToRgb = WordsToRgbAvx2;
  k.finishColourRow = FinishColourRowAvx2;
  k.finishGreyRow = FinishGreyRowAvx2;
  return k;
}();
constexpr DecodeKernels kAvx512 = [] {
  // Starting from kAvx2 leaves greyToBytes, rgbToWords and wordsToRgb at their AVX2 versions.
  DecodeKernels k = kAvx2;
  k.synthesiseLine = SynthesiseLineAvx512;
  k.synthesisePair = SynthesisePairAvx512;
  k.yuvToRgbRow = YuvToRgbRowAvx512;
  k.dequantizeRow = DequantizeRowAvx512;
  k.dequantizeRow16 = DequantizeRow16Avx512;
  k.finishColourRow = FinishColourRowAvx512;
  k.finishGreyRow = FinishGreyRowAvx512;
  return k;
}();
#endif

#if defined(WAVE_SIMD_NEON)
// The pixel packing stays the reference's: the row end packs its own.
constexpr DecodeKernels kNeon = [] {
  DecodeKernels k = kReference;
  k.synthesiseLine = SynthesiseLineNeon;
  k.synthesisePair = SynthesisePairNeon;
  k.yuvToRgbRow = YuvToRgbRowNeon;
  k.dequantizeRow = DequantizeRowNeon;
  k.dequantizeRow16 = DequantizeRow16Neon;
  k.finishColourRow = FinishColourRowNeon;
  k.finishGreyRow = FinishGreyRowNeon;
  return k;
}();
#endif

}  // namespace

void DequantizeRow16Reference(const std::int16_t* codes, double* out, std::size_t count,
                              double factor) {
  const numeric::Ext f = factor;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = numeric::Store(static_cast<numeric::Ext>(codes[i]) * f);
}

// The unit's precision is set once for the call, not per sample.
void GreyToBytesReference(const double* samples, std::uint8_t* out, std::size_t count) {
  numeric::ScopedExtendedPrecision precision;
  for (std::size_t i = 0; i < count; ++i) out[i] = decode::SampleToByteInScope(samples[i]);
}

void RgbToWordsReference(const double* red, const double* green, const double* blue,
                         std::uint8_t* out, std::size_t count) {
  // Must stay alive through the loop, because the InScope conversions rely on the precision
  // already being set.
  numeric::ScopedExtendedPrecision precision;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* word = out + 4 * i;  // little-endian: blue, green, red, 0
    // Red 1, green 2, blue 3 is stored as bytes 3, 2, 1, 0.
    word[0] = decode::SampleToByteInScope(blue[i]);
    word[1] = decode::SampleToByteInScope(green[i]);
    word[2] = decode::SampleToByteInScope(red[i]);
    word[3] = 0;
  }
}

// Drops each word's fourth byte. The buffers must not overlap: in place, writing the first red
// would destroy the first blue before it is read.
void WordsToRgbReference(const std::uint8_t* words, std::uint8_t* rgb, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    rgb[3 * i] = words[4 * i + 2];
    rgb[3 * i + 1] = words[4 * i + 1];
    rgb[3 * i + 2] = words[4 * i];
  }
}

const DecodeKernels& DecodeKernelsOf(CpuSet set) {
  // An unavailable set gets the reference, not the next level down: Avx512 on a processor with
  // only AVX2 does not yield kAvx2.
  if (!CpuSetAvailable(set)) return kReference;
  switch (set) {
#if defined(WAVE_SIMD_AVX2)
    case CpuSet::Avx2: return kAvx2;
    case CpuSet::Avx512: return kAvx512;
#endif
#if defined(WAVE_SIMD_NEON)
    case CpuSet::Neon: return kNeon;
#endif
    // Also catches sets whose kernels were not compiled into this build.
    default: return kReference;
  }
}

}  // namespace wave::kernels

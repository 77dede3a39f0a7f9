// The decoding half's vector kernels of one set: this file is built once
// per set (kernels/CMakeLists.txt), with that set's compiler flags and
//   WAVE_LANES_HEADER  the set's lanes (avx2/lanes.hpp, avx512/lanes.hpp)
//   WAVE_LANES         their type (Avx2Lanes, Avx512Lanes)
//   WAVE_SET           the set's part of the kernels' names (Avx2, Avx512)
// The set's lanes name the narrower kernels that take the ends of rows too
// short for a whole vector.
#include WAVE_LANES_HEADER

#include "kernels/vector/colour_inverse.hpp"
#include "kernels/vector/dequantize.hpp"
#include "kernels/vector/finish_rows.hpp"
#include "kernels/vector/haar_synthesis.hpp"

#define WAVE_NAME_JOIN(name, set) name##set
#define WAVE_NAME_OF(name, set) WAVE_NAME_JOIN(name, set)
#define WAVE_SET_KERNEL(name) WAVE_NAME_OF(name, WAVE_SET)

namespace wave::kernels {

using Lanes = WAVE_LANES;

void WAVE_SET_KERNEL(SynthesisePair)(const SynthesisPair& pair, double* first, double* second,
                                     std::size_t width) {
  SynthesisePair<Lanes, Lanes::kNarrowerPair>(pair, first, second, width);
}

void WAVE_SET_KERNEL(SynthesiseLine)(const double* in, double* out, std::size_t length) {
  SynthesiseLine<Lanes>(in, out, length);
}

void WAVE_SET_KERNEL(YuvToRgbRow)(const double* y, const double* u, const double* v, double* red,
                                  double* green, double* blue, std::size_t count) {
  ColourInverse<Lanes>::Row<Lanes::kNarrowerYuvToRgbRow>(y, u, v, red, green, blue, count);
}

void WAVE_SET_KERNEL(FinishColourRow)(const double* y, const double* u, const double* v,
                                      std::uint8_t* out, std::size_t width, double* /*scratch*/) {
  FinishColourRow<Lanes>(y, u, v, out, width);
}

void WAVE_SET_KERNEL(FinishGreyRow)(const double* row, std::uint8_t* out, std::size_t width,
                                    double* /*scratch*/) {
  FinishGreyRow<Lanes>(row, out, width);
}

void WAVE_SET_KERNEL(DequantizeRow)(const std::int32_t* codes, double* out, std::size_t count,
                                    double factor) {
  DequantizeCodes<Lanes, std::int32_t, quantise::DequantizeRow, Lanes::kNarrowerDequantizeRow>(
      codes, out, count, factor);
}

void WAVE_SET_KERNEL(DequantizeRow16)(const std::int16_t* codes, double* out, std::size_t count,
                                      double factor) {
  DequantizeCodes<Lanes, std::int16_t, DequantizeRow16Reference, Lanes::kNarrowerDequantizeRow16>(
      codes, out, count, factor);
}

}  // namespace wave::kernels

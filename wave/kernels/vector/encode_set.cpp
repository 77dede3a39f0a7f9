// The encoding half's vector kernels of one set, built once per set as
// decode_set.cpp is (the same definitions name the set).
#include WAVE_LANES_HEADER

#include "kernels/vector/colour_forward.hpp"
#include "kernels/vector/keep_row.hpp"
#include "kernels/vector/quantize.hpp"
#include "kernels/vector/quantize_run.hpp"

// Two steps are needed because ## pastes its operands without expanding them: joining directly
// would give KeepRowWAVE_SET. The extra call through WAVE_NAME_OF expands WAVE_SET first, so a set
// defined as X yields KeepRowX, and the sets' definitions do not clash when linked together.
#define WAVE_NAME_JOIN(name, set) name##set
#define WAVE_NAME_OF(name, set) WAVE_NAME_JOIN(name, set)
#define WAVE_SET_KERNEL(name) WAVE_NAME_OF(name, WAVE_SET)

namespace wave::kernels {

using Lanes = WAVE_LANES;
using Forward = ColourForward<Lanes>;

// Returns how many coefficients were kept. The extremes lo and hi are carried in and out, so
// successive calls can widen one range over several rows.
std::size_t WAVE_SET_KERNEL(KeepRow)(const double* coefficients, std::size_t count,
                                     double threshold, double& lo, double& hi,
                                     std::uint32_t firstAt, std::uint32_t* at, double* value) {
  return KeepRowOn<Lanes>(coefficients, count, threshold, lo, hi, firstAt, at, value);
}

void WAVE_SET_KERNEL(RgbBytesToYuvRow)(const std::uint8_t* pixels, double* y, double* u, double* v,
                                       std::size_t count) {
  Forward::BytesToYuv(pixels, y, u, v, count);
}

void WAVE_SET_KERNEL(SplitRgbRow)(const std::uint8_t* pixels, double* red, double* green,
                                  double* blue, std::size_t count) {
  Forward::SplitBytes(pixels, red, green, blue, count);
}

void WAVE_SET_KERNEL(RgbToYuvRow)(const double* red, const double* green, const double* blue,
                                  double* y, double* u, double* v, std::size_t count) {
  double* const out[3] = {y, u, v};
  Forward::Rows<-1>(red, green, blue, out, count);
}

void WAVE_SET_KERNEL(RgbToChannelRow)(const double* red, const double* green, const double* blue,
                                      double* out, std::size_t count, int channel) {
  // The one requested plane goes through the first pointer whichever channel it is: channel 2 also
  // lands in outs[0], and the other two stay null.
  double* const outs[3] = {out, nullptr, nullptr};
  // Turns the run-time channel into a template argument, so the choice is made once per row. Any
  // value other than 0 or 1 takes the channel 2 path.
  if (channel == 0) return Forward::Rows<0>(red, green, blue, outs, count);
  if (channel == 1) return Forward::Rows<1>(red, green, blue, outs, count);
  Forward::Rows<2>(red, green, blue, outs, count);
}

void WAVE_SET_KERNEL(QuantizeRow)(const double* coefficients, std::int32_t* codes,
                                  std::size_t count, double scale) {
  QuantizeCodes<Lanes>(coefficients, codes, count, scale);
}

void WAVE_SET_KERNEL(QuantizeRun)(const double* x, std::size_t count, const rate::RunQuantiser& q,
                                  std::int32_t* out) {
  // The codes come last here, but second in QuantizeRow.
  QuantizeRunOn<Lanes>(x, count, q, out);
}

}  // namespace wave::kernels

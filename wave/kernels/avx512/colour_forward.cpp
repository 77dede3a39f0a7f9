// The encoders' colour row kernels (vector/colour_forward.hpp) on AVX-512
// lanes.
#include "kernels/avx512/lanes.hpp"
#include "kernels/vector/colour_forward.hpp"

namespace wave::kernels {

using Forward512 = ColourForward<Avx512Lanes>;

void RgbBytesToYuvRowAvx512(const std::uint8_t* pixels, double* y, double* u, double* v,
                            std::size_t count) {
  Forward512::BytesToYuv(pixels, y, u, v, count);
}

void SplitRgbRowAvx512(const std::uint8_t* pixels, double* red, double* green, double* blue,
                       std::size_t count) {
  Forward512::SplitBytes(pixels, red, green, blue, count);
}

void RgbToYuvRowAvx512(const double* red, const double* green, const double* blue, double* y,
                       double* u, double* v, std::size_t count) {
  // Index order matters: y, u and v sit at 0, 1 and 2, and Rows receives them only by position.
  double* const out[3] = {y, u, v};
  // The argument -1 goes with three real outputs; the single-channel calls below pass 0, 1 or 2
  // with one.
  Forward512::Rows<-1>(red, green, blue, out, count);
}

// Turns the run-time channel into a template argument, so the choice is made once per row, outside
// the pixel loop.
void RgbToChannelRowAvx512(const double* red, const double* green, const double* blue,
                           double* out, std::size_t count, int channel) {
  // Only the first entry is usable whichever channel is asked for: channel 2 also lands in out,
  // through outs[0], never outs[2].
  double* const outs[3] = {out, nullptr, nullptr};
  if (channel == 0) return Forward512::Rows<0>(red, green, blue, outs, count);
  if (channel == 1) return Forward512::Rows<1>(red, green, blue, outs, count);
  // Any channel other than 0 or 1 reaches this call, so 3 gives the same row as 2.
  Forward512::Rows<2>(red, green, blue, outs, count);
}

}  // namespace wave::kernels

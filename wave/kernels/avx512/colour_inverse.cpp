// The colour row kernel (vector/colour_inverse.hpp) on AVX-512 lanes; the
// last elements that fill no vector of eight take the AVX2 kernel.
#include "kernels/avx512/lanes.hpp"
#include "kernels/vector/colour_inverse.hpp"

namespace wave::kernels {

void YuvToRgbRowAvx512(const double* y, const double* u, const double* v, double* red,
                       double* green, double* blue, std::size_t count) {
  ColourInverse<Avx512Lanes>::Row<YuvToRgbRowAvx2>(y, u, v, red, green, blue, count);
}

}  // namespace wave::kernels

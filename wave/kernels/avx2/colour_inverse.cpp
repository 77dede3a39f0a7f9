// The colour row kernel (vector/colour_inverse.hpp) on AVX2 lanes.
#include "kernels/avx2/lanes.hpp"
#include "kernels/vector/colour_inverse.hpp"

namespace wave::kernels {

void YuvToRgbRowAvx2(const double* y, const double* u, const double* v, double* red,
                     double* green, double* blue, std::size_t count) {
  ColourInverse<Avx2Lanes>::Row<transform::YuvToRgbRow>(y, u, v, red, green, blue, count);
}

}  // namespace wave::kernels

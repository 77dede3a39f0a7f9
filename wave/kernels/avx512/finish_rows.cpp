// The end of a decode (vector/finish_rows.hpp) on AVX-512 lanes.
#include "kernels/avx512/lanes.hpp"
#include "kernels/vector/finish_rows.hpp"

namespace wave::kernels {

void FinishColourRowAvx512(const double* y, const double* u, const double* v, std::uint8_t* out,
                           std::size_t width, double* /*scratch*/) {
  FinishColourRow<Avx512Lanes>(y, u, v, out, width);
}

void FinishGreyRowAvx512(const double* row, std::uint8_t* out, std::size_t width,
                         double* /*scratch*/) {
  FinishGreyRow<Avx512Lanes>(row, out, width);
}

}  // namespace wave::kernels

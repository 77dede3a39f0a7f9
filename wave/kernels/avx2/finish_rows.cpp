// The end of a decode (vector/finish_rows.hpp) on AVX2 lanes.
#include "kernels/avx2/lanes.hpp"
#include "kernels/vector/finish_rows.hpp"

namespace wave::kernels {

void FinishColourRowAvx2(const double* y, const double* u, const double* v, std::uint8_t* out,
                         std::size_t width, double* /*scratch*/) {
  FinishColourRow<Avx2Lanes>(y, u, v, out, width);
}

void FinishGreyRowAvx2(const double* row, std::uint8_t* out, std::size_t width,
                       double* /*scratch*/) {
  FinishGreyRow<Avx2Lanes>(row, out, width);
}

}  // namespace wave::kernels

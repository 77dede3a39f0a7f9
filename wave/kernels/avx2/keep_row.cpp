// KeepRow (vector/keep_row.hpp) on AVX2 lanes.
#include "kernels/avx2/lanes.hpp"
#include "kernels/vector/keep_row.hpp"

namespace wave::kernels {

std::size_t KeepRowAvx2(const double* coefficients, std::size_t count, double threshold,
                        double& lo, double& hi, std::uint32_t firstAt, std::uint32_t* at,
                        double* value) {
  // Besides the returned size, results can reach the caller through lo, hi, at and value, which go
  // to the shared kernel uncopied.
  return KeepRowOn<Avx2Lanes>(coefficients, count, threshold, lo, hi, firstAt, at, value);
}

}  // namespace wave::kernels

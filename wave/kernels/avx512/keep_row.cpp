// KeepRow (vector/keep_row.hpp) on AVX-512 lanes.
#include "kernels/avx512/lanes.hpp"
#include "kernels/vector/keep_row.hpp"

namespace wave::kernels {

// Binds the shared row-keeping template to eight-lane vectors and returns its result unchanged; lo
// and hi go by reference, so it works on the caller's variables.
std::size_t KeepRowAvx512(const double* coefficients, std::size_t count, double threshold,
                          double& lo, double& hi, std::uint32_t firstAt, std::uint32_t* at,
                          double* value) {
  return KeepRowOn<Avx512Lanes>(coefficients, count, threshold, lo, hi, firstAt, at, value);
}

}  // namespace wave::kernels

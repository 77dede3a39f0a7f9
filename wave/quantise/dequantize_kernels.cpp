// Row kernels of the decoding half: the factor of a group and its products.

#include <cfenv>
#include <cmath>

#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"

namespace wave::quantise {

using numeric::Ext;

double DequantizeFactor(double scale) {
  // A scale that is not a number has no factor. Raise invalid-operation as
  // an ordered comparison with it would (the quiet == below would not); with
  // the exception masked the factor is NaN.
  if (std::isnan(scale)) std::feraiseexcept(FE_INVALID);
  if (scale == 0.0) return 0.0;
  return numeric::Store(Ext(1) / static_cast<Ext>(scale));
}

void DequantizeRow(const std::int32_t* codes, double* coefficients, std::size_t count,
                   double factor) {
  const Ext f = factor;
  for (std::size_t i = 0; i < count; ++i)
    coefficients[i] = numeric::Store(static_cast<Ext>(codes[i]) * f);
}

}  // namespace wave::quantise

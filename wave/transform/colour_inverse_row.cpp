// The colour row kernel of YuvToRgbPlanes.

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"

namespace wave::transform {

using numeric::Ext;

void YuvToRgbRow(const double* y, const double* u, const double* v, double* red, double* green,
                 double* blue, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Ext yy = y[i], uu = u[i], vv = v[i];
    // G is derived from R and B as stored, not from their extended values.
    const double r = numeric::Store(yy + vv * numeric::kRFromV);
    const double b = numeric::Store(yy + uu * numeric::kBFromU);
    const double g = numeric::Store(
        ((yy - static_cast<Ext>(r) * numeric::kYFromR) - static_cast<Ext>(b) * numeric::kYFromB) *
        numeric::kGFromRest);
    red[i] = r;
    blue[i] = b;
    green[i] = g;
  }
}

}  // namespace wave::transform

// The colour row kernel of RgbToYuvPlanes.

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"

namespace wave::transform {

using numeric::Ext;

void RgbToYuvRow(const double* red, const double* green, const double* blue, double* y, double* u,
                 double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Ext r = red[i], g = green[i], b = blue[i];
    // The stored luminance, not the extended intermediate, feeds U and V.
    const double luma =
        numeric::Store((r * numeric::kYFromR + g * numeric::kYFromG) + b * numeric::kYFromB);
    const Ext yy = luma;
    y[i] = luma;
    u[i] = numeric::Store((b - yy) * numeric::kUScale);
    v[i] = numeric::Store((r - yy) * numeric::kVScale);
  }
}

void RgbToChannelRow(const double* red, const double* green, const double* blue, double* out,
                     std::size_t count, int channel) {
  for (std::size_t i = 0; i < count; ++i) {
    const Ext r = red[i], g = green[i], b = blue[i];
    const double luma =
        numeric::Store((r * numeric::kYFromR + g * numeric::kYFromG) + b * numeric::kYFromB);
    const Ext yy = luma;
    if (channel == 0)
      out[i] = luma;
    else if (channel == 1)
      out[i] = numeric::Store((b - yy) * numeric::kUScale);
    else
      out[i] = numeric::Store((r - yy) * numeric::kVScale);
  }
}

void SplitRgbRow(const std::uint8_t* pixels, double* red, double* green, double* blue,
                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    red[i] = pixels[3 * i];
    green[i] = pixels[3 * i + 1];
    blue[i] = pixels[3 * i + 2];
  }
}

}  // namespace wave::transform

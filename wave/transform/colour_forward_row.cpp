// The forward colour row kernels: RgbToYuvPlanes' and the one-call
// encoder's.

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"

namespace wave::transform {

using numeric::Ext;

namespace {

// The stored luminance; it, not the extended intermediate, feeds U and V.
inline double Luma(Ext r, Ext g, Ext b) {
  return numeric::Store((r * numeric::kYFromR + g * numeric::kYFromG) + b * numeric::kYFromB);
}

// U (c = B) or V (c = R) from the stored luminance.
inline double Difference(Ext c, double luma, Ext scale) {
  return numeric::Store((c - Ext{luma}) * scale);
}

}  // namespace

void RgbToYuvRow(const double* red, const double* green, const double* blue, double* y, double* u,
                 double* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Every input is read before an output is written (they may overlap).
    const double r = red[i], g = green[i], b = blue[i];
    const double luma = Luma(r, g, b);
    y[i] = luma;
    u[i] = Difference(b, luma, numeric::kUScale);
    v[i] = Difference(r, luma, numeric::kVScale);
  }
}

void RgbToChannelRow(const double* red, const double* green, const double* blue, double* out,
                     std::size_t count, int channel) {
  for (std::size_t i = 0; i < count; ++i) {
    const double r = red[i], g = green[i], b = blue[i];
    const double luma = Luma(r, g, b);
    if (channel == 0)
      out[i] = luma;
    else if (channel == 1)
      out[i] = Difference(b, luma, numeric::kUScale);
    else
      out[i] = Difference(r, luma, numeric::kVScale);
  }
}

void RgbBytesToYuvRow(const std::uint8_t* pixels, double* y, double* u, double* v,
                      std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const double r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
    const double luma = Luma(r, g, b);
    y[i] = luma;
    u[i] = Difference(b, luma, numeric::kUScale);
    v[i] = Difference(r, luma, numeric::kVScale);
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

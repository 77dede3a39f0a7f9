// Row kernels of the colour transforms: `count` consecutive elements.
//
// Pure functions over caller-owned memory; each element's inputs are read
// before its outputs are written. The plain extended-precision reference;
// faster kernels must match it bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave::transform {

// Encoding half, per element, each line stored before the next uses it:
//   Y = (R*0.3 + G*0.59) + B*0.11
//   U = (B - Y) * 0.493
//   V = (R - Y) * 0.877
void RgbToYuvRow(const double* red, const double* green, const double* blue, double* y, double* u,
                 double* v, std::size_t count);

// Encoding half: one of RgbToYuvRow's outputs alone (channel 0 Y, 1 U,
// 2 V), the same doubles.
void RgbToChannelRow(const double* red, const double* green, const double* blue, double* out,
                     std::size_t count, int channel);

// Encoding half: RgbToYuvRow on interleaved 8-bit R, G, B pixels (each
// byte's value as a double).
void RgbBytesToYuvRow(const std::uint8_t* pixels, double* y, double* u, double* v,
                      std::size_t count);

// Encoding half: interleaved 8-bit R, G, B pixels to three rows of samples
// (each byte's value as a double).
void SplitRgbRow(const std::uint8_t* pixels, double* red, double* green, double* blue,
                 std::size_t count);

// Decoding half, per element, each line stored before the next uses it:
//   R = Y + V*1.140251
//   B = Y + U*2.028398
//   G = ((Y - R*0.3) - B*0.11) * 1.694915
void YuvToRgbRow(const double* y, const double* u, const double* v, double* red, double* green,
                 double* blue, std::size_t count);

}  // namespace wave::transform

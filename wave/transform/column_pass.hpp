// Running a line kernel down every column of a region.
//
// Walking a column at the plane's stride touches one memory page per sample,
// which makes a column pass many times slower than a row pass. The pass
// therefore copies a strip of neighbouring columns into contiguous lines,
// runs the kernel on each, and copies the results back. The kernel is pure,
// so the results are exactly those of running it on the columns in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wave::transform {

// Columns per strip: 16 doubles are two cache lines of each row.
inline constexpr std::uint32_t kColumnStrip = 16;

// The buffer a column pass over `height` rows needs, in doubles.
constexpr std::size_t ColumnPassBufferSize(std::uint32_t height) {
  return 2 * std::size_t{kColumnStrip} * height;
}

// For every column x < width: kernel(in line x, 1, out line x, 1, height),
// where in line x is in[x], in[x + inStride], ... and the results go to
// out[x], out[x + outStride], .... `buffer` holds ColumnPassBufferSize(height)
// doubles. in and out must not overlap.
template <typename Kernel>
void ColumnPass(const double* in, std::ptrdiff_t inStride, double* out, std::ptrdiff_t outStride,
                std::uint32_t width, std::uint32_t height, double* buffer, Kernel&& kernel) {
  const std::size_t h = height;
  double* const lines = buffer;                       // kColumnStrip lines of h
  double* const results = buffer + kColumnStrip * h;  // the same, rebuilt
  for (std::uint32_t x0 = 0; x0 < width; x0 += kColumnStrip) {
    const std::uint32_t count = std::min(kColumnStrip, width - x0);
    for (std::size_t y = 0; y < h; ++y) {
      const double* row = in + static_cast<std::ptrdiff_t>(y) * inStride + x0;
      for (std::uint32_t c = 0; c < count; ++c) lines[c * h + y] = row[c];
    }
    for (std::uint32_t c = 0; c < count; ++c) kernel(lines + c * h, 1, results + c * h, 1, h);
    for (std::size_t y = 0; y < h; ++y) {
      double* row = out + static_cast<std::ptrdiff_t>(y) * outStride + x0;
      for (std::uint32_t c = 0; c < count; ++c) row[c] = results[c * h + y];
    }
  }
}

}  // namespace wave::transform

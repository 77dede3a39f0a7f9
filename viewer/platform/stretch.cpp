#include "platform/stretch.hpp"

namespace viewer::platform {

namespace {

// The source indices [first, last) that destination index i covers along
// one axis of n destination and m source pixels: one index when enlarging,
// every dropped one as well when shrinking.
struct Span1 {
  std::int64_t first;
  std::int64_t last;
};
Span1 Cover(std::int64_t i, std::int64_t n, std::int64_t m) {
  std::int64_t first = i * m / n;
  std::int64_t last = (i + 1) * m / n;
  if (last <= first) last = first + 1;
  return {first, last};
}

}  // namespace

bool StretchBitmap(const void* bits, const BitmapInfoHeader& info, std::int32_t xSrc,
                   std::int32_t ySrc, std::int32_t srcWidth, std::int32_t srcHeight,
                   std::span<std::uint32_t> dest, std::int32_t destWidth,
                   std::int32_t destHeight) {
  if (bits == nullptr || info.biBitCount != 32 || info.biCompression != kBiRgb) return false;
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return false;
  if (std::uint64_t(destWidth) * std::uint64_t(destHeight) > dest.size()) return false;
  const std::int64_t width = info.biWidth;
  const bool topDown = info.biHeight < 0;
  const std::int64_t height = topDown ? -std::int64_t{info.biHeight} : info.biHeight;
  if (width <= 0 || xSrc < 0 || ySrc < 0 || xSrc + std::int64_t{srcWidth} > width ||
      ySrc + std::int64_t{srcHeight} > height)
    return false;

  const auto* src = static_cast<const std::uint32_t*>(bits);
  // Rows counted from the top of the image.
  auto row = [&](std::int64_t y) {
    return src + (topDown ? y : height - 1 - y) * width;
  };
  for (std::int32_t y = 0; y < destHeight; ++y) {
    const Span1 rows = Cover(y, destHeight, srcHeight);
    std::uint32_t* out = dest.data() + std::size_t(y) * std::size_t(destWidth);
    for (std::int32_t x = 0; x < destWidth; ++x) {
      const Span1 columns = Cover(x, destWidth, srcWidth);
      std::uint32_t v = 0xFFFFFFFFu;
      for (std::int64_t sy = rows.first; sy < rows.last; ++sy) {
        const std::uint32_t* r = row(sy + ySrc);
        for (std::int64_t sx = columns.first; sx < columns.last; ++sx) v &= r[sx + xSrc];
      }
      out[x] = v & 0x00FFFFFFu;
    }
  }
  return true;
}

}  // namespace viewer::platform

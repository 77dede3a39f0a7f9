// Scaling a 32-bit device-independent bitmap onto a destination rectangle
// the way StretchDIBits does in its default stretch mode (BLACKONWHITE):
// enlarging repeats the nearest source pixel, shrinking ANDs together the
// source pixels that fall onto one destination pixel. Shared by the backends
// that draw for themselves.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace viewer::platform {

// Source: the srcWidth x srcHeight rectangle at (xSrc, ySrc) of the bitmap
// that info describes (32 bits per pixel, BI_RGB; top-down when biHeight is
// negative). Destination: destWidth x destHeight words, row after row.
// Returns false, drawing nothing, for anything else or for a source
// rectangle outside the bitmap.
bool StretchBitmap(const void* bits, const BitmapInfoHeader& info, std::int32_t xSrc,
                   std::int32_t ySrc, std::int32_t srcWidth, std::int32_t srcHeight,
                   std::span<std::uint32_t> dest, std::int32_t destWidth,
                   std::int32_t destHeight);

}  // namespace viewer::platform

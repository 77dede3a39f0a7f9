// Encoding 8-bit pixels to an image file in one call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace wave {

// Encodes width x height pixels to the image file `fileName`, rows top to
// bottom: one byte per pixel for pixel type 8 (grey), R, G, B bytes for
// pixel type 24 (colour). The file is byte for byte the one that the
// library's encode road writes from the same pixels as doubles with
// stride = width and plane rows = height: RgbToYuvPlanes (colour) or
// ForwardHaar (grey) with `levels`; ThresholdPlane with `threshold` when it
// is above 0; QuantizePlane for each channel with its bit width; then
// WriteWaveFile with bits0, bits1, bits2 (a grey image codes one channel and
// only stores the other two widths). No plane of samples or codes is held:
// besides the pixels and the coded streams it takes one plane of doubles,
// channel after channel; with a threshold above 0, a quarter plane per
// channel and the finest details the threshold leaves instead (unless more
// than one per two pixels is left).
//
// Refused with std::invalid_argument before the file is created: a pixel
// type other than 8 or 24, a side of 0 or above 65535, fewer pixel bytes
// than the size needs, levels above 255, a coded channel's bit width
// outside 1..8. Memory that cannot be had is OutOfMemoryError; the file's
// failures are those of WriteWaveFile.
void EncodeImage(std::string_view fileName, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                 std::uint32_t levels, std::int32_t bits0, std::int32_t bits1,
                 std::int32_t bits2, double threshold);

// Writes rows first .. first + count - 1 of the image (top to bottom, in
// EncodeImage's layout, width * bytes-per-pixel each) to `out`. What it
// throws ends the encode before the file is created.
using PixelRowSource =
    std::function<void(std::uint32_t first, std::uint32_t count, std::uint8_t* out)>;

// EncodeImage with the pixels asked for a block of rows at a time, so that
// they need not be held whole (a large image read from a file as it is
// encoded). The rows are asked for top to bottom, and all of them again
// for each pass the encode takes (one, or one per channel when the plain
// road's plane is taken) unless a block of about 256 KiB holds them all.
// The same file bytes as EncodeImage, and the same refusals (but for the
// pixel count, which the source answers for).
void EncodeImageRows(std::string_view fileName, const PixelRowSource& rows, std::uint32_t width,
                     std::uint32_t height, std::uint32_t pixelType, std::uint32_t levels,
                     std::int32_t bits0, std::int32_t bits1, std::int32_t bits2,
                     double threshold);

}  // namespace wave

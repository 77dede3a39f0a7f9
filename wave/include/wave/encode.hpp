// Encoding 8-bit pixels to an image file in one call.
#pragma once

#include <cstdint>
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

}  // namespace wave

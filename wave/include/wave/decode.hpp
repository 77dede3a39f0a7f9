// The decode pipeline: an image file to displayable pixels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "wave/types.hpp"

namespace wave {

class ByteStream;

struct DecodeOptions {
  Flavour flavour = Flavour::Full;
  // Largest working memory one decode may use, in bytes; 0 means the default
  // derived from the machine's physical memory.
  std::uint64_t maxMemory = 0;
};

// Reads fileName's header into header; for pixel types 8 and 24 decodes the
// image into pixels (resized first when allocate is set: N bytes for grey,
// N 32-bit words 0x00RRGGBB for colour; size 0 releases the block). Any other
// pixel type returns with the header only.
void DecodeImage(PixelBuffer& pixels, WaveHeader& header, std::string_view fileName,
                 bool allocate, const DecodeOptions& options = {});

// Receives row y of an image's pixels, packed as DecodeImage packs them:
// width bytes for grey, width little-endian words 0x00RRGGBB for colour,
// with the image's header. The row is valid only during the call.
using PixelRowSink = std::function<void(const WaveHeader& header, std::uint32_t y,
                                        std::span<const std::uint8_t> row)>;

// Decodes fileName like DecodeImage, with the same checks and failures, but
// hands the pixels to sink row by row, top to bottom, instead of filling a
// buffer: the whole image is never held at once, so the decode needs only
// DecodeWorkingMemory. Returns the header; pixel types other than 8 and 24
// deliver no rows. Every failure of reading comes before the first row.
WaveHeader DecodeImageRows(std::string_view fileName, const PixelRowSink& sink,
                           const DecodeOptions& options = {});

// Decodes the image that starts at the stream's position (a file read into
// memory, say): reads its header into header and, for pixel types 8 and 24,
// decodes it into pixels, resized to the image. Leaves the stream just after
// the image (after the header for other pixel types, which leave pixels
// untouched). Throws StreamError (the stream ends before the image does),
// FormatError or OutOfMemoryError. Full library only.
void DecodeImageFromStream(ByteStream& stream, PixelBuffer& pixels, WaveHeader& header,
                           const DecodeOptions& options = {});

// The reconstructed sample planes of an image, just before packing:
// grey: planes[0]; colour: planes[0..2] = red, green, blue. Each holds
// width x height doubles. Other pixel types leave every plane empty.
struct DecodedSamples {
  WaveHeader header;
  std::array<std::vector<double>, 3> planes;
};

// Runs the decode road up to the sample planes (for checking decoders bit
// for bit, and for tools that want more than 8-bit pixels).
DecodedSamples DecodeSamples(std::string_view fileName, const DecodeOptions& options = {});

// Working memory, in bytes, that decoding an image with this header needs
// at its peak (planes, tables and the transforms' scratch; the pixel buffer
// not included). 0 for pixel types other than 8 and 24.
std::uint64_t DecodeWorkingMemory(const WaveHeader& header);

// The default limit on one decode's working memory: a share of the
// machine's physical memory.
std::uint64_t DefaultDecodeMemoryLimit();

// Sample to byte: <= 0 gives 0, >= 255 gives 255, else round half to even.
std::uint8_t SampleToByte(double sample);

// N samples to N bytes.
void GreyToBytes(ConstCoefPlane samples, std::span<std::uint8_t> out);

// N sample triples to N little-endian words (red << 16) | (green << 8) | blue.
void RgbToPixels(ConstCoefPlane red, ConstCoefPlane green, ConstCoefPlane blue,
                 std::span<std::uint8_t> out);

}  // namespace wave

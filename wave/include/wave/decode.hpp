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

// How far an image's coded streams reach, channel by channel. A channel
// whose symbols or values end before they cover its width x height codes
// decodes as if the rest were zero codes: the image is defined, but it is
// not the one that was encoded (a writer that stopped early, a damaged
// file). Callers that show images may want to say so.
struct CodeCoverage {
  int channels = 0;                        // 1 grey, 3 colour; 0: nothing is decoded
  std::uint64_t codesPerChannel = 0;       // width x height
  std::array<std::uint64_t, 3> covered{};  // codes that channel c's streams decode
};

// The most pixels (width x height) that a decode accepts unless told
// otherwise: 16384 x 16384, as many as zeq encode takes.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;

struct DecodeOptions {
  Flavour flavour = Flavour::Full;
  // Largest working memory one decode may use, in bytes; 0 means the default
  // derived from the machine's physical memory.
  std::uint64_t maxMemory = 0;
  // Largest image one decode accepts, in pixels. A header that announces
  // more is refused with OutOfMemoryError (limit() Pixels) right after it is
  // read, before anything is allocated: a file of a few bytes can announce
  // 65535 x 65535 pixels.
  std::uint64_t maxPixels = kDefaultMaxPixels;
  // When set, the decode fills it in as it reads the streams (channels 0
  // and nothing covered for pixel types other than 8 and 24).
  CodeCoverage* coverage = nullptr;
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

// Reads fileName's header and streams, as a decode would, and tells how many
// codes each channel's streams decode, without decoding the image. Makes
// the checks of a decode that come before reading (header, file length;
// not the pixel and memory limits, as it holds only the streams). Throws
// what DecodeImage throws for them. Pixel types other than 8 and 24 give
// channels 0.
CodeCoverage ReadCodeCoverage(std::string_view fileName, Flavour flavour = Flavour::Full);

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

// Those words (bytes B, G, R, 0, as the decoder delivers colour pixels) to
// R, G, B bytes, 3 per word: what image files and arrays hold.
void WordsToRgb(std::span<const std::uint8_t> words, std::span<std::uint8_t> rgb);

}  // namespace wave

// A .zeq image from memory through the whole decode road.

#include <span>

#include "entries/entries.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/stream.hpp"

namespace wave::fuzz {

void DecodeImageEntry(const std::uint8_t* data, std::size_t size) {
  SpanStream stream(std::span<const std::uint8_t>(data, size));
  PixelBuffer pixels;
  WaveHeader header;
  DecodeOptions options;
  options.maxMemory = kFuzzMaxMemory;
  try {
    DecodeImageFromStream(stream, pixels, header, options);
  } catch (const Error&) {
    return;  // a clear error: the image is refused
  }
  const std::uint64_t n = std::uint64_t{header.width} * header.height;
  if (header.pixelType == kPixelTypeGrey) {
    Require(pixels.size() == n, "grey image: one byte per pixel");
  } else if (header.pixelType == kPixelTypeColour) {
    Require(pixels.size() == 4 * n, "colour image: one word per pixel");
    for (std::size_t i = 3; i < pixels.size(); i += 4)
      Require(pixels[i] == 0, "colour image: bits 24-31 of every word are zero");
  } else {
    Require(pixels.empty(), "other pixel types leave the pixels untouched");
    Require(stream.position() == kWaveHeaderSize, "other pixel types read the header only");
  }
}

}  // namespace wave::fuzz

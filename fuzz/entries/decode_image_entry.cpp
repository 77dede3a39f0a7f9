// A .zeq image from memory through the whole decode road, twice: with the
// fast kernels and with the extended-precision reference (WAVE_NO_SIMD).
// Both must end alike: the same error, or the same pixels bit for bit.

#include <cstdlib>
#include <span>
#include <string>
#include <typeinfo>

#include "entries/entries.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/stream.hpp"

namespace wave::fuzz {

namespace {

struct Decoded {
  PixelBuffer pixels;
  WaveHeader header;
  std::string error;  // the error's class, empty when the image decoded
  std::uint64_t position = 0;
};

Decoded Decode(const std::uint8_t* data, std::size_t size, bool reference) {
  // The decoder reads WAVE_NO_SIMD at every call; keep the caller's setting
  // for the fast run.
  const char* const outside = std::getenv("WAVE_NO_SIMD");
  const std::string saved = outside ? outside : "";
  if (reference) setenv("WAVE_NO_SIMD", "1", 1);
  Decoded d;
  SpanStream stream(std::span<const std::uint8_t>(data, size));
  DecodeOptions options;
  options.maxMemory = kFuzzMaxMemory;
  try {
    DecodeImageFromStream(stream, d.pixels, d.header, options);
  } catch (const Error& e) {
    d.error = e.ClassName();  // a clear error: the image is refused
    d.error += typeid(e).name();
  }
  d.position = stream.position();
  if (reference) {
    if (outside) {
      setenv("WAVE_NO_SIMD", saved.c_str(), 1);
    } else {
      unsetenv("WAVE_NO_SIMD");
    }
  }
  return d;
}

}  // namespace

void DecodeImageEntry(const std::uint8_t* data, std::size_t size) {
  const Decoded fast = Decode(data, size, false);
  const Decoded reference = Decode(data, size, true);
  Require(fast.error == reference.error, "fast and reference decodes end alike");
  Require(fast.pixels == reference.pixels, "fast and reference kernels give the same pixels");
  if (!fast.error.empty()) return;

  const WaveHeader& header = fast.header;
  const std::uint64_t n = std::uint64_t{header.width} * header.height;
  if (header.pixelType == kPixelTypeGrey) {
    Require(fast.pixels.size() == n, "grey image: one byte per pixel");
  } else if (header.pixelType == kPixelTypeColour) {
    Require(fast.pixels.size() == 4 * n, "colour image: one word per pixel");
    for (std::size_t i = 3; i < fast.pixels.size(); i += 4)
      Require(fast.pixels[i] == 0, "colour image: bits 24-31 of every word are zero");
  } else {
    Require(fast.pixels.empty(), "other pixel types leave the pixels untouched");
    Require(fast.position == kWaveHeaderSize, "other pixel types read the header only");
  }
}

}  // namespace wave::fuzz

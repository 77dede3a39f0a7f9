// A .zeq image from memory through the whole decode road, with the
// extended-precision reference and with every fast kernel set this machine
// runs. All must end alike: the same error, or the same pixels bit for bit.

#include <span>
#include <string>
#include <typeinfo>

#include "entries/entries.hpp"
#include "wave/cpu.hpp"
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

Decoded Decode(const std::uint8_t* data, std::size_t size, CpuSet set) {
  SetCpuSet(set);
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
  return d;
}

}  // namespace

void DecodeImageEntry(const std::uint8_t* data, std::size_t size) {
  const Decoded reference = Decode(data, size, CpuSet::Reference);
  for (const CpuSet set : {CpuSet::Avx2, CpuSet::Avx512, CpuSet::Neon}) {
    if (!CpuSetAvailable(set)) continue;
    const Decoded fast = Decode(data, size, set);
    Require(fast.error == reference.error, "fast and reference decodes end alike");
    Require(fast.pixels == reference.pixels, "fast and reference kernels give the same pixels");
  }
  SetCpuSet(BestCpuSet());
  if (!reference.error.empty()) return;

  const WaveHeader& header = reference.header;
  const std::uint64_t n = std::uint64_t{header.width} * header.height;
  if (header.pixelType == kPixelTypeGrey) {
    Require(reference.pixels.size() == n, "grey image: one byte per pixel");
  } else if (header.pixelType == kPixelTypeColour) {
    Require(reference.pixels.size() == 4 * n, "colour image: one word per pixel");
    for (std::size_t i = 3; i < reference.pixels.size(); i += 4)
      Require(reference.pixels[i] == 0, "colour image: bits 24-31 of every word are zero");
  } else {
    Require(reference.pixels.empty(), "other pixel types leave the pixels untouched");
    Require(reference.position == kWaveHeaderSize, "other pixel types read the header only");
  }
}

}  // namespace wave::fuzz

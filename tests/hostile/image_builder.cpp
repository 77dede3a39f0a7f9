/*
 * Builds wave images in memory as byte vectors and edits them. WrittenImage goes through the
 * library's writer with codes derived from a seed, while CraftedGreyImage lays out header, scale
 * table, packed symbols and packed values itself, so its contents need not form a consistent
 * stream. The edits take a copy and return it, so they can be chained: read with HeaderOf, change
 * a field, put it back with WithHeader. WithScale locates its entry through the image's current
 * header, so an earlier change of the level count moves the target in channels after the first.
 */
#include "image_builder.hpp"

#include <cstring>
#include <span>

#include "wave/coding.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace hostile {

namespace {

// A small linear congruential generator: the same images on every run.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    // With a power-of-two modulus the low bits cycle fastest (bit 0 just alternates), so they are
    // dropped; the `% 2` sign choice below relies on this.
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

}  // namespace

Bytes WrittenImage(const ImageShape& shape) {
  Lcg random(shape.seed);
  const std::size_t n = std::size_t{shape.width} * shape.height;
  const int channels = shape.pixelType == wave::kPixelTypeColour ? 3 : 1;
  std::vector<std::int32_t> codes[3];
  std::vector<double> scales[3];
  for (int c = 0; c < 3; ++c) {
    // 5 bits give 31, hence magnitudes 1..31. A coded channel needs at least 1 bit, because
    // largest is the divisor of the modulo below.
    const std::int32_t largest = (1 << shape.bits[c]) - 1;
    codes[c].assign(n, 0);
    if (c < channels) {
      for (auto& code : codes[c]) {
        if (random.Next() % 10 < 3) {
          const auto magnitude = static_cast<std::int32_t>(1 + random.Next() % largest);
          code = random.Next() % 2 ? magnitude : -magnitude;
        }
      }
    }
    // Group g's scale maps the codes onto coefficients of the size a Haar
    // plane of 8-bit samples has: growing with the group.
    scales[c].resize(shape.levels + 2);
    // With 5 bits group 0 gets 31 / 32, so code 31 stands for 32, and in group 1 for 64.
    for (std::uint32_t g = 0; g < shape.levels + 2; ++g)
      scales[c][g] = largest / (32.0 * (g + 1));
  }
  wave::MemoryStream stream;
  wave::WriteWaveStream(stream, codes[0], codes[1], codes[2], shape.width, shape.height,
                        shape.pixelType, shape.levels, scales[0], scales[1], scales[2],
                        shape.bits[0], shape.bits[1], shape.bits[2]);
  return stream.bytes();
}

Bytes CraftedGreyImage(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       std::int32_t bits, std::vector<std::uint8_t> symbols,
                       std::vector<std::uint8_t> values) {
  wave::WaveHeader header;
  std::memcpy(header.magic.data(), "ZEQ", 3);
  header.width = static_cast<std::uint16_t>(width);
  header.height = static_cast<std::uint16_t>(height);
  header.pixelType = wave::kPixelTypeGrey;
  header.levels = static_cast<std::uint8_t>(levels);
  header.symbolCount[0] = static_cast<std::uint32_t>(symbols.size());
  header.valueCount[0] = static_cast<std::uint32_t>(values.size());
  header.valueBits = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits),
                      static_cast<std::uint8_t>(bits)};
  const auto head = wave::SerializeWaveHeader(header);
  Bytes image(head.begin(), head.end());
  for (std::uint32_t g = 0; g < levels + 2; ++g) {
    const double one = 1.0;
    std::uint8_t raw[8];
    std::memcpy(raw, &one, 8);  // the host is little-endian, as the file is
    image.insert(image.end(), raw, raw + 8);
  }
  // Packing works in place: the packed bytes end up at the front of the same vector, and just that
  // prefix is appended. The header counts above were taken from the unpacked sizes.
  const auto symbolBytes =
      wave::PackSymbols(symbols, static_cast<std::uint32_t>(symbols.size()));
  image.insert(image.end(), symbols.begin(), symbols.begin() + symbolBytes);
  const auto valueBytes =
      wave::PackValues(values, static_cast<std::uint32_t>(values.size()), bits);
  image.insert(image.end(), values.begin(), values.begin() + valueBytes);
  return image;
}

wave::WaveHeader HeaderOf(const Bytes& image) {
  // The fixed-size span does not check the length, so the image must hold at least a whole header.
  return wave::ParseWaveHeader(
      std::span<const std::uint8_t, wave::kWaveHeaderSize>(image.data(), wave::kWaveHeaderSize));
}

Bytes WithHeader(Bytes image, const wave::WaveHeader& header) {
  const auto head = wave::SerializeWaveHeader(header);
  std::copy(head.begin(), head.end(), image.begin());
  return image;
}

std::size_t ScaleOffset(const wave::WaveHeader& header, int channel, std::uint32_t entry) {
  // With levels 2 a channel has 4 entries of 8 bytes, so channel 1, entry 3 lies 32 + 24 = 56
  // bytes past the header.
  return wave::kWaveHeaderSize + static_cast<std::size_t>(channel) * (header.levels + 2u) * 8 + entry * 8u;
}

Bytes WithScale(Bytes image, int channel, std::uint32_t entry, double scale) {
  const std::size_t at = ScaleOffset(HeaderOf(image), channel, entry);
  std::memcpy(image.data() + at, &scale, 8);
  return image;
}

}  // namespace hostile

// Write, read back, compare: an image whose shape, codes and scales come
// from the fuzz bytes goes through WriteWaveStream and ReadWaveStream and
// must come back bit for bit, with the header the writer was given; then
// the decode road takes it.
//
// Bytes 0-7: width, height, pixel type, levels, the three value widths and
// the share of zero codes; after them, for every code a byte (zero or not)
// and, for non-zero codes, a byte for the magnitude; then 8 bytes for each
// scale. Missing bytes read as 0; bytes left over follow the image in the
// stream and must be ignored.

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "entries/entries.hpp"
#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace wave::fuzz {

namespace {

class ByteSource {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  std::span<const std::uint8_t> Rest() const {
    return {data_ + std::min(at_, size_), size_ - std::min(at_, size_)};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void RoundTripEntry(const std::uint8_t* data, std::size_t size) {
  ByteSource in(data, size);
  const std::uint32_t width = 1 + in.Next() % 40;
  const std::uint32_t height = 1 + in.Next() % 40;
  const bool colour = in.Next() & 1;
  const std::uint32_t levels = in.Next() % 20;
  std::int32_t bits[3];
  for (auto& b : bits) b = 1 + in.Next() % 8;
  const unsigned zeroShare = in.Next();

  const int channels = colour ? 3 : 1;
  const std::size_t n = std::size_t{width} * height;
  std::vector<std::int32_t> codes[3];
  std::vector<double> scales[3];
  for (int c = 0; c < channels; ++c) {
    const std::int32_t largest = (1 << bits[c]) - 1;
    codes[c].resize(n);
    for (auto& code : codes[c]) {
      const std::uint8_t pick = in.Next();
      if (pick < zeroShare) {
        code = 0;
      } else {
        const std::int32_t magnitude = 1 + in.Next() % largest;
        code = (pick & 1) ? -magnitude : magnitude;
      }
    }
  }
  for (int c = 0; c < channels; ++c) {
    scales[c].resize(levels + 2);
    for (auto& s : scales[c]) {
      std::uint64_t raw = 0;
      for (int i = 0; i < 8; ++i) raw |= std::uint64_t{in.Next()} << (8 * i);
      std::memcpy(&s, &raw, sizeof s);
    }
  }
  const std::span<const std::uint8_t> trailing = in.Rest();

  MemoryStream written;
  const std::uint32_t pixelType = colour ? kPixelTypeColour : kPixelTypeGrey;
  WriteWaveStream(written, codes[0], codes[1], codes[2], width, height, pixelType, levels,
                  scales[0], scales[1], scales[2], bits[0], bits[1], bits[2]);
  const std::vector<std::uint8_t>& image = written.bytes();
  Require(image.size() >= kWaveHeaderSize, "the image holds its header");
  const WaveHeader header =
      ParseWaveHeader(std::span<const std::uint8_t, kWaveHeaderSize>(image.data(), kWaveHeaderSize));
  Require(std::memcmp(header.magic.data(), "ZEQ", 3) == 0, "magic ZEQ");
  Require(header.width == width && header.height == height, "header size");
  Require(header.pixelType == pixelType && header.levels == levels, "header type and levels");
  std::uint64_t expectedSize = kWaveHeaderSize;
  for (int c = 0; c < 3; ++c) {
    Require(header.valueBits[c] == bits[c], "every value width is stored");
    if (c >= channels) {
      Require(header.symbolCount[c] == 0 && header.valueCount[c] == 0,
              "a grey image's channels 1 and 2 have no counts");
      continue;
    }
    Require(header.symbolCount[c] <= n && header.valueCount[c] <= n,
            "a plane yields at most N symbols and N values");
    expectedSize += (levels + 2) * 8 + PackedSymbolBytes(header.symbolCount[c]) +
                    PackedValueBytes(header.valueCount[c], bits[c]);
  }
  Require(image.size() == expectedSize, "the image is as long as its header says");

  // Read back from a stream holding the image and the left-over bytes.
  std::vector<std::uint8_t> withTrailing = image;
  withTrailing.insert(withTrailing.end(), trailing.begin(), trailing.end());
  MemoryStream source(withTrailing);
  std::vector<std::int32_t> back[3];
  std::vector<double> backScales[3];
  for (int c = 0; c < channels; ++c) {
    back[c].assign(n, 0x7EADBEEF);
    backScales[c].assign(levels + 2, 0.0);
  }
  ReadWaveStream(source, back[0], back[1], back[2], backScales[0], backScales[1],
                 backScales[2]);
  Require(source.position() == image.size(), "the reader stops at the image's end");
  for (int c = 0; c < channels; ++c) {
    Require(back[c] == codes[c], "codes read back as written");
    for (std::size_t g = 0; g < scales[c].size(); ++g)
      Require(SameBits(backScales[c][g], scales[c][g]), "scales read back bit for bit");
  }

  // The decode road takes every such image whose levels and scales it can
  // work with.
  bool decodable = levels <= kMaxDecoderLevels;
  for (int c = 0; c < channels; ++c)
    for (double s : scales[c])
      decodable = decodable && std::isfinite(s) &&
                  (s == 0.0 || std::fabs(s) >= std::numeric_limits<double>::min());
  SpanStream decodeSource(withTrailing);
  PixelBuffer pixels;
  WaveHeader decodedHeader;
  DecodeOptions options;
  options.maxMemory = kFuzzMaxMemory;
  try {
    DecodeImageFromStream(decodeSource, pixels, decodedHeader, options);
    Require(decodedHeader == header, "the decoder returns the header");
    Require(pixels.size() == n * (colour ? 4 : 1), "one pixel per code");
  } catch (const FormatError&) {
    Require(!decodable, "a well-formed image is decoded");
  }
}

}  // namespace wave::fuzz

#include "pixbuf/image_load.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace wave::desktop {

namespace {

int ChannelCount(const WaveHeader& header) {
  return header.pixelType == kPixelTypeColour ? 3 : 1;
}

// The file's size as the header announces it: the header, a scale table and
// the packed symbols and values of every channel. A reader reads no further.
std::uint64_t AnnouncedFileBytes(const WaveHeader& header) {
  std::uint64_t bytes = kWaveHeaderSize;
  for (int c = 0; c < ChannelCount(header); ++c) {
    bytes += (std::uint64_t{header.levels} + 2) * 8;
    bytes += PackedSymbolBytes(header.symbolCount[c]);
    bytes += PackedValueBytes(header.valueCount[c], header.valueBits[c]);
  }
  return bytes;
}

std::string MiB(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

}  // namespace

void ImageLoad::CheckHeader(const WaveHeader& header) const {
  const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
  if (header.pixelType != kPixelTypeGrey && header.pixelType != kPixelTypeColour)
    throw LoadRefused(LoadRefused::Reason::NoImage,
                      "pixel type " + std::to_string(header.pixelType) +
                          " is neither grey (8) nor colour (24); there is no image to show");
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  if (pixels == 0)
    throw LoadRefused(LoadRefused::Reason::NoImage, "the image of " + size + " pixels is empty");
  if (pixels > limits_.maxPixels)
    throw LoadRefused(LoadRefused::Reason::AboveLimits,
                      "image of " + size + " pixels, above this loader's limit of " +
                          std::to_string(limits_.maxPixels) + " pixels");
  // At the decode's peak: the file's bytes, its working memory and its
  // pixel buffer; then the pixel buffer and the RGB copy.
  const std::uint64_t pixelBuffer = pixels * (header.pixelType == kPixelTypeColour ? 4 : 1);
  const std::uint64_t rgb = pixels * 3 + std::uint64_t{header.height} * 4;
  const std::uint64_t need =
      AnnouncedFileBytes(header) + DecodeWorkingMemory(header) + pixelBuffer + rgb;
  if (need > limits_.maxMemory)
    throw LoadRefused(LoadRefused::Reason::AboveLimits,
                      "image of " + size + " pixels needs " + MiB(need) +
                          " MiB to load, above this loader's limit of " +
                          MiB(limits_.maxMemory) + " MiB");
}

bool ImageLoad::Append(std::span<const std::uint8_t> bytes) {
  if (header_) {
    // Only the image is kept; a reader never looks past its end.
    const std::uint64_t room = imageBytes_ - std::min<std::uint64_t>(imageBytes_, bytes_.size());
    bytes = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return false;
  }
  const std::size_t take = std::min(bytes.size(), kWaveHeaderSize - bytes_.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  if (bytes_.size() < kWaveHeaderSize) return false;

  const WaveHeader header =
      ParseWaveHeader(std::span<const std::uint8_t, kWaveHeaderSize>(bytes_.data(), kWaveHeaderSize));
  CheckHeader(header);
  header_ = header;
  imageBytes_ = AnnouncedFileBytes(header);
  // Within the memory limit, so the whole image fits from here on.
  bytes_.reserve(static_cast<std::size_t>(imageBytes_));
  Append(bytes.subspan(take));
  return true;
}

void ImageLoad::Finish(
    const std::function<RgbTarget(std::uint32_t width, std::uint32_t height)>& allocate) {
  std::vector<std::uint8_t> bytes;
  bytes.swap(bytes_);
  if (!header_)
    throw LoadRefused(LoadRefused::Reason::Truncated,
                      "the file ends after " + std::to_string(bytes.size()) +
                          " bytes, inside its 36-byte header");

  PixelBuffer pixels;
  WaveHeader header;
  {
    SpanStream stream(bytes);
    DecodeOptions options;
    options.maxMemory = limits_.maxMemory;
    DecodeImageFromStream(stream, pixels, header, options);
  }
  std::vector<std::uint8_t>().swap(bytes);  // the file is no longer needed

  const std::uint32_t width = header.width, height = header.height;
  const RgbTarget target = allocate(width, height);
  const bool colour = header.pixelType == kPixelTypeColour;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = target.pixels + y * target.rowStride;
    if (colour) {
      // Little-endian words 0x00RRGGBB: blue, green, red, 0 in memory.
      const std::uint8_t* in = pixels.data() + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    } else {
      const std::uint8_t* in = pixels.data() + std::size_t{y} * width;
      for (std::uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
    }
  }
}

}  // namespace wave::desktop

// The zeq tool's image loaders on arbitrary bytes: a decoded image of the
// size it says, or ImageFormatError; a small decoded image survives being
// written as PNG and as PGM/PPM and read again.

#include <span>

#include "entries/entries.hpp"
#include "imageio/image.hpp"

namespace wave::fuzz {

void ImageLoadersEntry(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  imageio::Limits limits;
  limits.maxPixels = std::uint64_t{1} << 22;
  limits.maxSide = 1u << 14;
  imageio::Image image;
  try {
    image = imageio::ReadImage(bytes, limits);
  } catch (const imageio::ImageFormatError&) {
    return;
  }
  Require(image.channels == 1 || image.channels == 3, "grey or RGB");
  Require(image.width > 0 && image.height > 0, "a decoded image is not empty");
  Require(image.PixelCount() <= limits.maxPixels, "the pixel limit holds");
  Require(image.samples.size() == image.PixelCount() * image.channels,
          "one sample per pixel and channel");
  if (image.PixelCount() > 4096) return;
  const imageio::Image fromPng = imageio::ReadPng(imageio::WritePng(image));
  Require(fromPng.width == image.width && fromPng.height == image.height &&
              fromPng.channels == image.channels && fromPng.samples == image.samples,
          "PNG round trip");
  const imageio::Image fromPnm = imageio::ReadPnm(imageio::WritePnm(image));
  Require(fromPnm.width == image.width && fromPnm.height == image.height &&
              fromPnm.channels == image.channels && fromPnm.samples == image.samples,
          "PGM/PPM round trip");
}

}  // namespace wave::fuzz

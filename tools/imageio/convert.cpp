// Colour to grey, and the size checks that every reader shares.
#include <cmath>
#include <string>

#include "common/numeric.hpp"
#include "imageio/image.hpp"

namespace imageio {

Image ToGrey(const Image& image) {
  if (image.channels != 3) return image;
  Image grey;
  grey.width = image.width;
  grey.height = image.height;
  grey.channels = 1;
  grey.samples.resize(image.PixelCount());
  for (std::uint64_t i = 0; i < grey.samples.size(); ++i) {
    const std::uint8_t* rgb = &image.samples[3 * i];
    // The luminance of the codec's colour transform, evaluated in extended
    // precision and rounded once (an exact half to even).
    using wave::numeric::Ext;
    const Ext y = (Ext(rgb[0]) * wave::numeric::kYFromR + Ext(rgb[1]) * wave::numeric::kYFromG) +
                  Ext(rgb[2]) * wave::numeric::kYFromB;
    grey.samples[i] = static_cast<std::uint8_t>(wave::numeric::RoundHalfEvenClamped(y, 0, 255));
  }
  return grey;
}

void CheckSize(std::uint64_t width, std::uint64_t height, const Limits& limits,
               const char* what) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width == 0 || height == 0) throw ImageFormatError(std::string(what) + " is empty (" + size + ")");
  if (width > limits.maxSide || height > limits.maxSide ||
      width * height > limits.maxPixels)  // both below 2^32: no wrap-around
    throw ImageFormatError(std::string(what) + " is too large (" + size + ", at most " +
                           std::to_string(limits.maxSide) + " per side and " +
                           std::to_string(limits.maxPixels) + " in all)");
}

}  // namespace imageio

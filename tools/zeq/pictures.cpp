/*
 * Turns picture files into 8-bit grey or RGB images in memory. LoadPicture is the entry: IsZeqFile
 * sends a file either to DecodeZeqPicture, which decodes it, checks the header and repacks the
 * pixels through PixelsToImage, or to the image reader under InputLimits. Both roads store the
 * path in the report before reading, so that a failure can be tied to its file.
 */
#include "zeq/pictures.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "wave/decode.hpp"

namespace zeq {

imageio::Limits InputLimits() {
  imageio::Limits limits;
  // At most 1048576 pixels a side and 268435456 in total, which a 16384 x 16384 image fills
  // exactly.
  limits.maxSide = 1u << 20;
  limits.maxPixels = 1ull << 28;
  return limits;
}

imageio::Image PixelsToImage(const wave::PixelBuffer& pixels, const wave::WaveHeader& header) {
  imageio::Image image;
  image.width = header.width;
  image.height = header.height;
  const std::uint64_t n = image.PixelCount();
  if (header.pixelType == wave::kPixelTypeGrey) {
    image.channels = 1;
    image.samples.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n));
    return image;
  }
  image.channels = 3;
  image.samples.resize(3 * n);
  // Four bytes per pixel go in and three come out: 10 pixels read 40 bytes and fill 30. The buffer
  // must hold at least that many.
  wave::WordsToRgb(std::span(pixels).first(static_cast<std::size_t>(4 * n)), image.samples);
  return image;
}

// A matching extension settles it in any letter case without opening the file, so a.ZEQ counts
// even if it does not exist. Otherwise the first three bytes decide, and a file shorter than that
// gives false.
bool IsZeqFile(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos) {
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "zeq") return true;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       std::fclose);
  if (!file) return false;  // the loader reports why it cannot be opened
  char magic[3] = {};
  return std::fread(magic, 1, 3, file.get()) == 3 && magic[0] == 'Z' && magic[1] == 'E' &&
         magic[2] == 'Q';
}

imageio::Image DecodeZeqPicture(const std::string& path, Report& report) {
  report.subject = path;
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::DecodeImage(pixels, header, path, true);
  // PixelsToImage treats every type but grey as colour, so other types must be stopped before it.
  if (header.pixelType != wave::kPixelTypeGrey && header.pixelType != wave::kPixelTypeColour)
    throw ToolError("pixel type " + std::to_string(header.pixelType) +
                    " is neither grey (8) nor colour (24); there is no image to decode");
  if (header.width == 0 || header.height == 0)
    throw ToolError("the image is empty (" + std::to_string(header.width) + " x " +
                    std::to_string(header.height) + " pixels)");
  return PixelsToImage(pixels, header);
}

imageio::Image LoadPicture(const std::string& path, Report& report) {
  if (IsZeqFile(path)) return DecodeZeqPicture(path, report);
  report.subject = path;
  return imageio::LoadImage(path, InputLimits());
}

const char* KindName(const imageio::Image& image) { return image.IsGrey() ? "grey" : "colour"; }

}  // namespace zeq

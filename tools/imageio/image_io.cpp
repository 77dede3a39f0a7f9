// Images by content and by file name.
#include <algorithm>
#include <string>
#include <utility>

#include "imageio/image.hpp"

namespace imageio {

Format DetectFormat(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each size test comes first, so a short or empty input is never read past its end.
  if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin())) return Format::Png;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
    return Format::Jpeg;
  if (bytes.size() >= 2 && bytes[0] == 'P') {
    if (bytes[1] == '5' || bytes[1] == '6') return Format::Pnm;
    // P5 and P6 have already returned, so this names P1 to P4 and P7; anything else, such as P8,
    // gets the general message below.
    if (bytes[1] >= '1' && bytes[1] <= '7')
      throw ImageFormatError(std::string("PNM type P") + static_cast<char>(bytes[1]) +
                             " is not supported (binary PGM P5 and PPM P6 only)");
  }
  throw ImageFormatError("not a PNG, JPEG or binary PGM/PPM image");
}

Image ReadImage(std::span<const std::uint8_t> bytes, const Limits& limits) {
  switch (DetectFormat(bytes)) {
    case Format::Png: return ReadPng(bytes, limits);
    case Format::Jpeg: return ReadJpeg(bytes, limits);
    case Format::Pnm: return ReadPnm(bytes, limits);
  }
  throw ImageFormatError("unknown image format");
}

Image LoadImage(const std::string& path, const Limits& limits) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(path, limits.maxFileBytes);
  // Moving the buffer lets ReadPnm keep it for the samples; `bytes` must not be used afterwards,
  // hence the immediate return.
  if (DetectFormat(bytes) == Format::Pnm) return ReadPnm(std::move(bytes), limits);
  return ReadImage(bytes, limits);
}

void SaveImage(const std::string& path, const Image& image, Format format) {
  switch (format) {
    // The image is encoded in full before WriteFileBytes opens the path, so a failed encoding,
    // like the JPEG refusal below, leaves an existing file as it was.
    case Format::Png: WriteFileBytes(path, WritePng(image)); return;
    case Format::Pnm: WriteFileBytes(path, WritePnm(image)); return;
    case Format::Jpeg: break;
  }
  throw ImageFormatError("JPEG images cannot be written");
}

}  // namespace imageio

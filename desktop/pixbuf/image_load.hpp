// One .zeq image loaded from bytes that arrive in pieces, as an image
// loader inside a GTK program receives them: the header is looked at as soon
// as its 36 bytes are in, so that a file above the limits is refused before
// the rest arrives, and the image is decoded from memory once the last byte
// is in. Nothing here knows GTK; pixbuf_loader.cpp is the glue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "wave/types.hpp"

namespace wave::desktop {

// What one load may take. The loader runs inside every GTK program and every
// thumbnail job, mostly on files that nobody chose to open, so it stays far
// below what the library would allow a program that asked for one image.
struct LoadLimits {
  // 2^26 pixels: 8192 x 8192, or a 64-megapixel photograph.
  std::uint64_t maxPixels = std::uint64_t{1} << 26;
  // Working memory of the decode plus the decoder's pixel buffer and the
  // 8-bit RGB copy handed to GTK.
  std::uint64_t maxMemory = std::uint64_t{1} << 30;
};

// A file that the loader refuses on its own account (the library's failures
// leave as the library's exceptions). what() says why, in words for a user.
class LoadRefused : public std::runtime_error {
 public:
  enum class Reason {
    AboveLimits,  // more pixels or memory than LoadLimits allow
    NoImage,      // no pixels, or a pixel type that holds no image
    Truncated,    // the file ends inside its header
  };
  LoadRefused(Reason reason, const std::string& message)
      : std::runtime_error(message), reason_(reason) {}
  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

// Where Finish writes the image: rowStride bytes from one row to the next,
// three bytes (red, green, blue) per pixel.
struct RgbTarget {
  std::uint8_t* pixels = nullptr;
  std::size_t rowStride = 0;
};

class ImageLoad {
 public:
  explicit ImageLoad(const LoadLimits& limits = {}) : limits_(limits) {}

  // Takes the next bytes of the file. Returns true from the call in which
  // the header became complete, after checking it: throws LoadRefused when
  // it announces no image or one above the limits. Bytes after the end of
  // the image that the header announces are not kept.
  bool Append(std::span<const std::uint8_t> bytes);

  // The header, once its 36 bytes are in.
  const std::optional<WaveHeader>& header() const { return header_; }

  // Every byte has arrived: decodes the image and writes it as 8-bit RGB
  // (a grey image as three equal channels) where allocate(width, height)
  // says. Throws LoadRefused for a file that ends inside its header, the
  // library's StreamError when it ends before its image does, and its
  // FormatError or OutOfMemoryError. The bytes are released either way.
  void Finish(const std::function<RgbTarget(std::uint32_t width, std::uint32_t height)>& allocate);

 private:
  void CheckHeader(const WaveHeader& header) const;

  LoadLimits limits_;
  std::vector<std::uint8_t> bytes_;
  std::optional<WaveHeader> header_;
  std::uint64_t imageBytes_ = 0;  // the file's size as its header announces it
};

}  // namespace wave::desktop

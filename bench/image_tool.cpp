// wave-bench-image: the picture chores of bench/run.
//   wave-bench-image tile INPUT OUTPUT WIDTH HEIGHT
//       fills WIDTH x HEIGHT with copies of INPUT, every other copy mirrored
//       so that the seams stay smooth, and writes a PPM/PGM (or PNG).
//   wave-bench-image convert INPUT OUTPUT
//       rewrites a PNG, JPEG or PPM/PGM picture as PPM/PGM (or PNG).
// The output format follows OUTPUT's extension: .png is PNG, anything else
// binary PGM/PPM.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "imageio/image.hpp"

namespace {

imageio::Format FormatOf(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0 ? imageio::Format::Png
                                                                          : imageio::Format::Pnm;
}

imageio::Image Tile(const imageio::Image& in, std::uint32_t width, std::uint32_t height) {
  imageio::Image out;
  out.width = width;
  out.height = height;
  out.channels = in.channels;
  out.samples.resize(std::size_t{width} * height * in.channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t tileY = y / in.height;
    std::uint32_t sy = y % in.height;
    if (tileY % 2 == 1) sy = in.height - 1 - sy;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t tileX = x / in.width;
      std::uint32_t sx = x % in.width;
      if (tileX % 2 == 1) sx = in.width - 1 - sx;
      for (std::uint32_t c = 0; c < in.channels; ++c)
        out.samples[(std::size_t{y} * width + x) * in.channels + c] =
            in.samples[(std::size_t{sy} * in.width + sx) * in.channels + c];
    }
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: wave-bench-image tile INPUT OUTPUT WIDTH HEIGHT\n"
               "       wave-bench-image convert INPUT OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string verb = argv[1];
  try {
    const imageio::Image in = imageio::LoadImage(argv[2]);
    if (verb == "convert" && argc == 4) {
      imageio::SaveImage(argv[3], in, FormatOf(argv[3]));
    } else if (verb == "tile" && argc == 6) {
      const long width = std::strtol(argv[4], nullptr, 10);
      const long height = std::strtol(argv[5], nullptr, 10);
      if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return Usage();
      imageio::SaveImage(argv[3],
                         Tile(in, static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height)),
                         FormatOf(argv[3]));
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wave-bench-image: %s\n", e.what());
    return 1;
  }
  return 0;
}

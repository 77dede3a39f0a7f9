// Image files made with libpng and libjpeg directly, independent of the
// readers under test, and small helpers for byte buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testimages {

using Bytes = std::vector<std::uint8_t>;

// A PNG of the given libpng colour type and bit depth. `samples` holds the
// rows' samples as libpng takes them (16-bit samples as values 0..65535,
// palette indices for palette images); `palette` is RGB triples.
Bytes MakePng(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth,
              const std::vector<std::uint32_t>& samples, bool interlaced = false,
              const Bytes& palette = {});

// A baseline JPEG of 1 (grey), 3 (RGB) or 4 (CMYK) components.
Bytes MakeJpeg(std::uint32_t width, std::uint32_t height, int components, const Bytes& samples,
               int quality = 95);

// A PNG whose IHDR announces the given size, with an empty IDAT and no data.
Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height);

// A binary PGM/PPM header followed by raw bytes.
Bytes Pnm(const std::string& header, const Bytes& raster);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace testimages

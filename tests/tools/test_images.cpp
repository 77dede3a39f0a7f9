/*
 * Builds small image files in memory for tests and moves byte buffers to and from disk. MakePng
 * and MakeJpeg drive libpng and libjpeg in the call order those libraries demand, with the output
 * gathered in memory and returned as a vector. PngHeaderOnly writes its chunks by hand, so it can
 * announce a size without holding any pixels. The file helpers and MakePng report failure by
 * throwing std::runtime_error.
 */
#include "test_images.hpp"

#include <png.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testimages {

namespace {

// libpng calls this for each piece of output; the io pointer is the &out that MakePng hands to
// png_set_write_fn, so that vector must outlive the writer.
void AppendToVector(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// Most significant byte first, as PNG stores integers: 13 becomes 00 00 00 0D.
void PutBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

Bytes MakePng(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth,
              const std::vector<std::uint32_t>& samples, bool interlaced, const Bytes& palette) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here with a nonzero result; the structs are freed
  // before the error becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("MakePng failed");
  }
  png_set_write_fn(png, &out, AppendToVector, nullptr);
  png_set_IHDR(png, info, width, height, bitDepth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info writes the header chunks. Bytes left over
  // after the last full triple are dropped.
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> entries;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
      entries.push_back({palette[i], palette[i + 1], palette[i + 2]});
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  }
  png_write_info(png, info);
  // Samples per pixel, such as 3 for RGB and 1 for palette images, so perRow counts samples and
  // not pixels.
  const int channels = png_get_channels(png, info);
  const std::size_t perRow = std::size_t{width} * channels;
  // Pack each row to the bit depth: big-endian samples, rows padded to bytes.
  std::vector<Bytes> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    Bytes& row = rows[y];
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < perRow; ++i) {
      const std::uint32_t v = samples[y * perRow + i];
      if (bitDepth == 16) {
        row.push_back(static_cast<std::uint8_t>(v >> 8));
        row.push_back(static_cast<std::uint8_t>(v));
      } else if (bitDepth == 8) {
        row.push_back(static_cast<std::uint8_t>(v));
      } else {
        // Depths 1, 2 and 4 divide 8, so bits reaches 8 exactly. A sample must fit its depth, or
        // it would spill into its neighbour.
        acc = (acc << bitDepth) | v;
        bits += bitDepth;
        if (bits == 8) {
          row.push_back(static_cast<std::uint8_t>(acc));
          acc = 0;
          bits = 0;
        }
      }
    }
    // Moves the last samples to the high end of the byte: at depth 2, samples 1, 2, 3 leave acc
    // 0x1B with 6 bits, written as 0x6C.
    if (bits > 0) row.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  }
  std::vector<png_bytep> pointers;
  // png_write_image takes the whole image at once, as Adam7 goes over the rows several times.
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes MakeJpeg(std::uint32_t width, std::uint32_t height, int components, const Bytes& samples,
               int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer itself and leaves its release to the caller, hence the free
  // below.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on in_color_space and also reset the quality, so this call stands between
  // the two.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<std::uint8_t*>(samples.data()) +
                   std::size_t{cinfo.next_scanline} * width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied after jpeg_finish_compress, which flushes the data and sets the final size.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

Bytes PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length counts the 13 data bytes without the chunk type, while the CRC covers both; chunk
  // therefore starts with the type.
  PutBe32(out, 13);
  Bytes chunk = {'I', 'H', 'D', 'R'};
  PutBe32(chunk, width);
  PutBe32(chunk, height);
  chunk.insert(chunk.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  out.insert(out.end(), chunk.begin(), chunk.end());
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  // An empty IDAT: the reader has seen every header chunk once it meets it.
  PutBe32(out, 0);
  const Bytes idat = {'I', 'D', 'A', 'T'};
  out.insert(out.end(), idat.begin(), idat.end());
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, idat.data(), 4)));
  return out;
}

Bytes Pnm(const std::string& header, const Bytes& raster) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), raster.begin(), raster.end());
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testimages

// Header and pixels of a .zeq file, from a path or from bytes.
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "common/large_blocks.hpp"
#include "errors.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"
#include "wave/types.hpp"

namespace py = pybind11;

namespace zeq_python {

namespace {

// Builds Python objects, so it may run only with the interpreter's lock held; the callers use it
// after RunWithoutLock has returned.
py::tuple HeaderTuple(const wave::WaveHeader& h) {
  const auto three = [](const auto& a) { return py::make_tuple(a[0], a[1], a[2]); };
  return py::make_tuple(py::bytes(h.magic.data(), h.magic.size()), h.width, h.height,
                        h.pixelType, h.levels, three(h.symbolCount), three(h.valueCount),
                        three(h.valueBits));
}

// The bytes of a buffer that zeq/__init__.py has made one-dimensional and
// contiguous (a cast memoryview).
std::span<const std::uint8_t> Bytes(const py::buffer_info& info) {
  // The stride matters only from the second byte on, so an empty or one-byte buffer passes with
  // any stride.
  if (info.ndim != 1 || info.itemsize != 1 || (info.shape[0] > 1 && info.strides[0] != 1))
    throw std::invalid_argument("expected a contiguous buffer of bytes");
  return {static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.shape[0])};
}

// A decoded image, its pixels as the array will hold them.
struct Pixels {
  wave::WaveHeader header;
  std::unique_ptr<std::uint8_t[]> data;  // null when there are no pixels
};

// Every type but colour counts as one channel, so the result is meaningful only for a type that
// CheckDecodable accepts.
int Channels(const wave::WaveHeader& header) {
  return header.pixelType == wave::kPixelTypeColour ? 3 : 1;
}

// The size_t operand comes first so that the product is not cut to 32 bits: 40000 x 40000 in
// colour needs 4,800,000,000 bytes.
std::size_t PixelBytes(const wave::WaveHeader& header) {
  return std::size_t{header.width} * header.height * Channels(header);
}

// Runs inside the work of RunWithoutLock, whose handler turns the FormatError into a Python
// exception of the kind "data".
void CheckDecodable(const wave::WaveHeader& header) {
  if (header.pixelType != wave::kPixelTypeGrey && header.pixelType != wave::kPixelTypeColour)
    throw wave::FormatError("pixel type " + std::to_string(header.pixelType) +
                            " is neither grey (8) nor colour (24); there is no image to decode");
}

// The array over the pixels, which it owns from now on.
py::array ToArray(Pixels pixels) {
  const wave::WaveHeader& h = pixels.header;
  std::vector<py::ssize_t> shape = {h.height, h.width};
  if (Channels(h) == 3) shape.push_back(3);
  // Without pixels there is no block to hand over, so the array allocates its own, for example
  // with the shape (0, 5).
  if (!pixels.data) return py::array_t<std::uint8_t>(shape);
  std::uint8_t* data = pixels.data.release();
  // The capsule becomes the array's base: the array then uses this memory without a copy, and the
  // block is freed when the last reference goes. It came from new[], hence delete[].
  py::capsule owner(data, [](void* p) { delete[] static_cast<std::uint8_t*>(p); });
  return py::array_t<std::uint8_t>(shape, data, owner);
}

py::tuple CoverageTuple(const wave::CodeCoverage& c) {
  return py::make_tuple(c.channels, c.codesPerChannel,
                        py::make_tuple(c.covered[0], c.covered[1], c.covered[2]));
}

// An absent maxPixels keeps the default that DecodeOptions starts with. The coverage pointer is
// left to the callers, who own its target.
wave::DecodeOptions OptionsOf(const DecodeLimits& limits) {
  wave::DecodeOptions options;
  options.maxMemory = limits.maxMemory;
  if (limits.maxPixels) options.maxPixels = *limits.maxPixels;
  return options;
}

}  // namespace

py::tuple ReadHeaderFile(const std::string& fileName) {
  wave::WaveHeader header;
  RunWithoutLock([&] { wave::ReadWaveHeader(fileName, header); }, &fileName);
  return HeaderTuple(header);
}

py::tuple ReadHeaderBytes(const py::buffer& data) {
  // The request needs the lock, and info holds the view that keeps the memory in place, so it is
  // made before the lock is released and outlives the work.
  const py::buffer_info info = data.request();
  const std::span<const std::uint8_t> bytes = Bytes(info);
  wave::WaveHeader header;
  RunWithoutLock([&] {
    // Shorter than a header: the stream's own failure, as a decode gives.
    wave::SpanStream stream(bytes);
    std::array<std::uint8_t, wave::kWaveHeaderSize> head{};
    stream.ReadExactly(head);
    header = wave::ParseWaveHeader(head);
  });
  return HeaderTuple(header);
}

py::tuple DecodeFile(const std::string& fileName, const DecodeLimits& limits) {
  wave::CodeCoverage coverage;
  wave::DecodeOptions options = OptionsOf(limits);
  // The options keep only the address, so coverage must live until the decode has ended;
  // CoverageTuple reads it afterwards.
  options.coverage = &coverage;
  Pixels pixels;
  RunWithoutLock(
      [&] {
        // Rows go straight into the array's memory, taken at the first row:
        // by then the decoder has checked the file and its memory.
        std::size_t rowBytes = 0;
        pixels.header = wave::DecodeImageRows(
            fileName,
            [&](const wave::WaveHeader& h, std::uint32_t y, std::span<const std::uint8_t> row) {
              // pixels.header is assigned only when DecodeImageRows returns, after the last row,
              // so the sizes here come from h.
              if (!pixels.data) {
                // The bytes are left unset, as the rows overwrite them, and the advice on huge
                // pages comes before the first write.
                pixels.data.reset(new std::uint8_t[PixelBytes(h)]);
                wave::memory::AdviseHugePages(pixels.data.get(), PixelBytes(h));
                rowBytes = std::size_t{h.width} * Channels(h);
              }
              // Rows are placed by their number: with width 5 in colour a row has 15 bytes, so row
              // 2 starts at byte 30.
              std::uint8_t* out = pixels.data.get() + y * rowBytes;
              if (h.pixelType == wave::kPixelTypeColour)
                wave::WordsToRgb(row, std::span(out, rowBytes));
              else
                std::memcpy(out, row.data(), row.size());
            },
            options);
        CheckDecodable(pixels.header);
      },
      &fileName);
  // Both tuples and arrays are Python objects, so they are made only now that the lock is back.
  return py::make_tuple(ToArray(std::move(pixels)), CoverageTuple(coverage));
}

py::tuple DecodeBytes(const py::buffer& data, const DecodeLimits& limits) {
  wave::CodeCoverage coverage;
  wave::DecodeOptions options = OptionsOf(limits);
  options.coverage = &coverage;
  const py::buffer_info info = data.request();
  const std::span<const std::uint8_t> bytes = Bytes(info);
  Pixels pixels;
  RunWithoutLock([&] {
    wave::SpanStream stream(bytes);
    wave::PixelBuffer buffer;
    wave::DecodeImageFromStream(stream, buffer, pixels.header, options);
    CheckDecodable(pixels.header);
    const std::size_t size = PixelBytes(pixels.header);
    // Leaves data null, from which ToArray makes an empty array.
    if (size == 0) return;
    pixels.data.reset(new std::uint8_t[size]);
    wave::memory::AdviseHugePages(pixels.data.get(), size);
    // The buffer holds four bytes for each colour pixel, the array three: a 2 x 2 image has size
    // 12 and reads 12 / 3 * 4 = 16 bytes.
    if (pixels.header.pixelType == wave::kPixelTypeColour)
      wave::WordsToRgb(std::span(buffer).first(size / 3 * 4), std::span(pixels.data.get(), size));
    else
      std::memcpy(pixels.data.get(), buffer.data(), size);
  });
  return py::make_tuple(ToArray(std::move(pixels)), CoverageTuple(coverage));
}

}  // namespace zeq_python

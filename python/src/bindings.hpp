// The functions of the extension module zeq._zeq. zeq/__init__.py checks
// and converts the arguments and builds the public API on them: paths come
// as the file system's bytes, data as contiguous byte buffers, pixels as
// C-contiguous uint8 arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zeq_python {

// The header fields as a tuple: magic (bytes), width, height, pixel type,
// levels, and the per-channel symbol counts, value counts and value bits
// (3-tuples each).
pybind11::tuple ReadHeaderFile(const std::string& fileName);
pybind11::tuple ReadHeaderBytes(const pybind11::buffer& data);

// The pixels: H x W uint8 for a grey image, H x W x 3 (R, G, B) for colour.
// A header of any other pixel type is refused. The limits: the decode's
// working memory in bytes (0: the library's default) and the pixels it
// accepts (none: the library's default).
struct DecodeLimits {
  std::uint64_t maxMemory = 0;
  std::optional<std::uint64_t> maxPixels;
};
// Each returns (pixels, (channels, codes per channel, codes covered per
// channel)): how far the streams reached, for the warning of streams that
// end before they cover the image.
pybind11::tuple DecodeFile(const std::string& fileName, const DecodeLimits& limits);
pybind11::tuple DecodeBytes(const pybind11::buffer& data, const DecodeLimits& limits);

// What zeq.encode asks of the library's Encode: the target ("quality",
// "size", "psnr" or "explicit") with its value, and the choices it fixes.
// Ranges are left to Encode, which refuses what it cannot take.
struct EncodeRequest {
  std::string target;
  std::optional<double> quality;  // none: the library's default quality
  std::int64_t size = 0;
  double psnr = 0;
  std::optional<std::int64_t> levels;
  std::vector<std::int64_t> bits;
  std::optional<double> threshold;
  std::int64_t threads = 0;
  std::int64_t memoryLimit = 0;
  std::optional<std::int64_t> effort;  // none: the library's default effort
};

// Encodes the pixels to the named file and returns its size, or, without a
// name, returns the file's bytes.
pybind11::object Encode(const pybind11::array& pixels,
                        const std::optional<std::string>& fileName, const EncodeRequest& request);

}  // namespace zeq_python

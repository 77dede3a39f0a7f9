// The functions of the extension module zeq._zeq. zeq/__init__.py checks
// and converts the arguments and builds the public API on them: paths come
// as the file system's bytes, data as contiguous byte buffers, pixels as
// C-contiguous uint8 arrays.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zeq_python {

// The header fields as a tuple: magic (bytes), width, height, pixel type,
// levels, and the per-channel symbol counts, value counts and value bits
// (3-tuples each).
pybind11::tuple ReadHeaderFile(const std::string& fileName);
pybind11::tuple ReadHeaderBytes(const pybind11::buffer& data);

// The pixels: H x W uint8 for a grey image, H x W x 3 (R, G, B) for colour.
// A header of any other pixel type is refused.
pybind11::array DecodeFile(const std::string& fileName);
pybind11::array DecodeBytes(const pybind11::buffer& data);

// The explicit encode road: the file that the library's EncodeImage writes.
void EncodeFile(const pybind11::array& pixels, const std::string& fileName,
                std::uint32_t levels, const std::array<std::int32_t, 3>& bits, double threshold);

}  // namespace zeq_python

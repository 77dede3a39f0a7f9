// zeq._zeq: the wave library for Python. The public API is zeq/__init__.py.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "wave/decode.hpp"
#include "wave/types.hpp"
#include "wave/version.hpp"

namespace py = pybind11;

// The casters of pybind11/stl.h must be included here: without them the std::optional and
// std::vector members and arguments below would compile but fail to convert at run time.
PYBIND11_MODULE(_zeq, m) {
  m.doc() = "The wave codec's decoder and encoder; use the package zeq, not this module.";
  m.attr("library_version") = wave::Version();
  m.attr("pixel_type_grey") = wave::kPixelTypeGrey;
  m.attr("pixel_type_colour") = wave::kPixelTypeColour;

  // A std::string argument takes Python bytes unchanged, so the file system's bytes reach the
  // library as they are.
  m.def("read_header_file", &zeq_python::ReadHeaderFile, py::arg("file_name"),
        "The header fields of the named file, as a tuple.");
  m.def("read_header_bytes", &zeq_python::ReadHeaderBytes, py::arg("data"),
        "The header fields of an image held in bytes, as a tuple.");
  // Registered before the functions that take it, so that their generated signatures show the
  // Python class name instead of the C++ one.
  py::class_<zeq_python::DecodeLimits>(m, "DecodeLimits", "The limits of one decode.")
      .def(py::init<>())
      .def_readwrite("max_memory", &zeq_python::DecodeLimits::maxMemory)
      .def_readwrite("max_pixels", &zeq_python::DecodeLimits::maxPixels);
  m.attr("default_max_pixels") = wave::kDefaultMaxPixels;
  m.def("decode_file", &zeq_python::DecodeFile, py::arg("file_name"), py::arg("limits"),
        "The pixels of the named file as a uint8 array.");
  m.def("decode_bytes", &zeq_python::DecodeBytes, py::arg("data"), py::arg("limits"),
        "The pixels of an image held in bytes as a uint8 array.");
  // The vector in bits is converted by copying on each access: request.bits.append(3) changes only
  // a temporary list, so Python must assign a whole list. None in an optional field stands for no
  // value.
  py::class_<zeq_python::EncodeRequest>(m, "EncodeRequest",
                                        "What encode asks of the library's Encode.")
      .def(py::init<>())
      .def_readwrite("target", &zeq_python::EncodeRequest::target)
      .def_readwrite("quality", &zeq_python::EncodeRequest::quality)
      .def_readwrite("size", &zeq_python::EncodeRequest::size)
      .def_readwrite("psnr", &zeq_python::EncodeRequest::psnr)
      .def_readwrite("levels", &zeq_python::EncodeRequest::levels)
      .def_readwrite("bits", &zeq_python::EncodeRequest::bits)
      .def_readwrite("threshold", &zeq_python::EncodeRequest::threshold)
      .def_readwrite("threads", &zeq_python::EncodeRequest::threads)
      .def_readwrite("memory_limit", &zeq_python::EncodeRequest::memoryLimit)
      .def_readwrite("effort", &zeq_python::EncodeRequest::effort);
  // With noconvert a list or other non-array is refused with a TypeError instead of being copied
  // into a new array. A file_name of None selects the bytes result.
  m.def("encode", &zeq_python::Encode, py::arg("pixels").noconvert(), py::arg("file_name"),
        py::arg("request"),
        "Encodes the pixels with the library's Encode: writes the named file and returns its "
        "size, or returns the file's bytes.");
}

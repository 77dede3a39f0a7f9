// zeq._zeq: the wave library for Python. The public API is zeq/__init__.py.
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "wave/types.hpp"
#include "wave/version.hpp"
#include "zeq/verbs.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_zeq, m) {
  m.doc() = "The wave codec's decoder and encoder; use the package zeq, not this module.";
  m.attr("library_version") = wave::Version();
  m.attr("max_decoder_levels") = wave::kMaxDecoderLevels;
  // The explicit road's defaults are zeq encode's, so that the same options
  // give the same file.
  m.attr("default_levels") = zeq::kDefaultLevels;
  m.attr("default_grey_bits") = zeq::kDefaultGreyBits;
  m.attr("default_luma_bits") = zeq::kDefaultLumaBits;
  m.attr("default_chroma_bits") = zeq::kDefaultChromaBits;
  m.attr("default_threshold") = zeq::kDefaultThreshold;

  m.def("read_header_file", &zeq_python::ReadHeaderFile, py::arg("file_name"),
        "The header fields of the named file, as a tuple.");
  m.def("read_header_bytes", &zeq_python::ReadHeaderBytes, py::arg("data"),
        "The header fields of an image held in bytes, as a tuple.");
  m.def("decode_file", &zeq_python::DecodeFile, py::arg("file_name"),
        "The pixels of the named file as a uint8 array.");
  m.def("decode_bytes", &zeq_python::DecodeBytes, py::arg("data"),
        "The pixels of an image held in bytes as a uint8 array.");
  m.def("encode_file", &zeq_python::EncodeFile, py::arg("pixels").noconvert(),
        py::arg("file_name"), py::arg("levels"), py::arg("bits"), py::arg("threshold"),
        "Writes the pixels to the named file along the explicit encode road.");
}

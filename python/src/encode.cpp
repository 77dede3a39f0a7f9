// Pixels to a .zeq file through the library's Encode: a target for its rate
// control, or the explicit road.
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "bindings.hpp"
#include "errors.hpp"
#include "wave/encode.hpp"
#include "wave/types.hpp"

namespace py = pybind11;

namespace zeq_python {

namespace {

// A grey (H x W) or colour (H x W x 3) uint8 array, C-contiguous; what
// zeq/__init__.py hands over, checked again here because the memory is read
// without the interpreter's lock.
wave::EncodeInput InputOf(const py::array& pixels) {
  if (!py::isinstance<py::array_t<std::uint8_t>>(pixels) ||
      !(pixels.flags() & py::array::c_style))
    throw std::invalid_argument("expected a C-contiguous uint8 array");
  wave::EncodeInput input;
  if (pixels.ndim() == 2)
    input.pixelType = wave::kPixelTypeGrey;
  else if (pixels.ndim() == 3 && pixels.shape(2) == 3)
    input.pixelType = wave::kPixelTypeColour;
  else
    throw std::invalid_argument("expected an H x W or H x W x 3 array");
  // Sides beyond 32 bits become 0, which Encode refuses with its message.
  const auto side = [](py::ssize_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? 0u : static_cast<std::uint32_t>(n);
  };
  input.height = side(pixels.shape(0));
  input.width = side(pixels.shape(1));
  input.pixels = {static_cast<const std::uint8_t*>(pixels.data()),
                  static_cast<std::size_t>(pixels.nbytes())};
  return input;
}

// Python's whole numbers may be negative or huge; a value outside the
// field's type becomes one that Encode refuses with its own message.
std::uint32_t Unsigned32(std::int64_t value) {
  return value < 0 || value > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(value);
}

wave::EncodeSettings SettingsOf(const EncodeRequest& request) {
  wave::EncodeSettings settings;
  if (request.target == "quality") {
    settings.target = wave::EncodeTarget::Quality;
    if (request.quality) settings.quality = *request.quality;
  } else if (request.target == "size") {
    settings.target = wave::EncodeTarget::Size;
    settings.size = request.size > 0 ? static_cast<std::uint64_t>(request.size) : 0;
  } else if (request.target == "psnr") {
    settings.target = wave::EncodeTarget::Psnr;
    settings.psnr = request.psnr;
  } else if (request.target == "explicit") {
    settings.target = wave::EncodeTarget::Explicit;
  } else {
    throw std::invalid_argument("unknown target " + request.target);
  }
  if (request.levels) settings.levels = Unsigned32(*request.levels);
  for (const std::int64_t b : request.bits)
    settings.bits.push_back(b < 0 || b > 8 ? 0 : static_cast<std::int32_t>(b));
  settings.threshold = request.threshold;
  settings.threads = Unsigned32(request.threads);
  // An effort outside int becomes -1, which Encode refuses with its message.
  if (request.effort)
    settings.effort = *request.effort < std::numeric_limits<int>::min() ||
                              *request.effort > std::numeric_limits<int>::max()
                          ? -1
                          : static_cast<int>(*request.effort);
  if (request.memoryLimit < 0)
    throw std::invalid_argument("Encode: settings.memoryLimit must be 0 or more bytes");
  settings.memoryLimit = static_cast<std::uint64_t>(request.memoryLimit);
  return settings;
}

}  // namespace

py::object Encode(const py::array& pixels, const std::optional<std::string>& fileName,
                  const EncodeRequest& request) {
  const wave::EncodeInput input = InputOf(pixels);
  const wave::EncodeSettings settings = SettingsOf(request);
  std::vector<std::uint8_t> bytes;
  wave::EncodeResult result;
  RunWithoutLock(
      [&] {
        result = wave::Encode(input, settings,
                              fileName ? wave::EncodeOutput::File(*fileName)
                                       : wave::EncodeOutput::Bytes(bytes));
      },
      fileName ? &*fileName : nullptr);
  if (fileName) return py::int_(result.size);
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace zeq_python

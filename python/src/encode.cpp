// Pixels to a .zeq file along the library's explicit encode road.
#include <span>
#include <stdexcept>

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
std::uint32_t PixelType(const py::array& pixels) {
  if (!py::isinstance<py::array_t<std::uint8_t>>(pixels) ||
      !(pixels.flags() & py::array::c_style))
    throw std::invalid_argument("expected a C-contiguous uint8 array");
  if (pixels.ndim() == 2) return wave::kPixelTypeGrey;
  if (pixels.ndim() == 3 && pixels.shape(2) == 3) return wave::kPixelTypeColour;
  throw std::invalid_argument("expected an H x W or H x W x 3 array");
}

}  // namespace

void EncodeFile(const py::array& pixels, const std::string& fileName, std::uint32_t levels,
                const std::array<std::int32_t, 3>& bits, double threshold) {
  const std::uint32_t pixelType = PixelType(pixels);
  const auto height = static_cast<std::uint64_t>(pixels.shape(0));
  const auto width = static_cast<std::uint64_t>(pixels.shape(1));
  if (width > UINT32_MAX || height > UINT32_MAX)
    throw std::invalid_argument("the array is too large for an image");
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(pixels.data()),
                                            static_cast<std::size_t>(pixels.nbytes()));
  RunWithoutLock(
      [&] {
        wave::EncodeImage(fileName, bytes, static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height), pixelType, levels, bits[0], bits[1],
                          bits[2], threshold);
      },
      &fileName);
}

}  // namespace zeq_python

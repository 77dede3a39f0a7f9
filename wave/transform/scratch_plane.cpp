#include "transform/scratch_plane.hpp"

#include <limits>

#include "wave/errors.hpp"

namespace wave::transform {

ScratchPlane::ScratchPlane(std::size_t count, Fill fill) : count_(count) {
  if (count == 0) return;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double))
    throw OutOfMemoryError("transform scratch plane too large");
  void* p = fill == Fill::Zeros ? std::calloc(count, sizeof(double))
                                : std::malloc(count * sizeof(double));
  if (p == nullptr) throw OutOfMemoryError("transform scratch plane could not be allocated");
  memory_.reset(static_cast<double*>(p));
}

}  // namespace wave::transform

#include "transform/scratch_plane.hpp"

#include <limits>

#include "common/large_blocks.hpp"
#include "wave/errors.hpp"

namespace wave::transform {

ScratchPlane::ScratchPlane(std::size_t count, Fill fill) : count_(count) {
  if (count == 0) return;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double))
    throw OutOfMemoryError("transform scratch plane too large");
  void* p = fill == Fill::Zeros ? std::calloc(count, sizeof(double))
                                : std::malloc(count * sizeof(double));
  if (p == nullptr) throw OutOfMemoryError("transform scratch plane could not be allocated");
  // A large plane is written whole before it is read: taken 2 MiB at a time
  // where the system offers that, it costs far fewer page faults.
  if (fill == Fill::Uncleared) memory::AdviseHugePages(p, count * sizeof(double));
  memory_.reset(static_cast<double*>(p));
}

}  // namespace wave::transform

// A scratch plane of doubles owned by one transform call.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace wave::transform {

class ScratchPlane {
 public:
  enum class Fill { Uncleared, Zeros };

  // Holds `count` doubles, zeros when asked. Throws OutOfMemoryError when the
  // memory cannot be had (or count * 8 bytes does not fit a size).
  ScratchPlane(std::size_t count, Fill fill);

  double* data() noexcept { return memory_.get(); }
  std::size_t size() const noexcept { return count_; }

 private:
  struct Free {
    void operator()(double* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<double[], Free> memory_;
  std::size_t count_;
};

}  // namespace wave::transform

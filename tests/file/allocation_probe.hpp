// Watches the test program's heap: the largest single allocation made while
// a probe is alive. The program's operator new is replaced for this
// (allocation_probe.cpp).
#pragma once

#include <cstddef>

namespace wave::testing {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  // The largest block asked for since the probe was made.
  std::size_t largest() const;
};

}  // namespace wave::testing

/*
 * Asks the Linux scheduler first, then falls back to the C++ runtime's count, or 1 without
 * threads.
 */
#include "rate/workers.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace wave::rate {

unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails where the kernel's mask is larger than cpu_set_t; the fallback below then answers.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
#if WAVE_RATE_THREADS
  // hardware_concurrency() may return 0 for unknown.
  return std::max(1u, std::thread::hardware_concurrency());
#else
  return 1;
#endif
}

}  // namespace wave::rate

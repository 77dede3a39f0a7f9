// Runs test code under the programs' floating-point traps.
#pragma once

#include <cfenv>

namespace wave::testing {

// Runs f with invalid-operation, division-by-zero and overflow traps on, as
// the programs run, and turns them off again. Pending flags are cleared on
// the way in (a pending x87 flag would trap at once) and out.
// Whether this processor can trap floating-point exceptions at all (x86
// can; aarch64 cores, and qemu, usually cannot: the flags are only raised).
inline bool CanTrap() {
  std::feclearexcept(FE_ALL_EXCEPT);
  const bool can = feenableexcept(FE_OVERFLOW) != -1;
  fedisableexcept(FE_ALL_EXCEPT);
  return can;
}

template <typename F>
void WithProgramTraps(F&& f) {
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  f();
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace wave::testing

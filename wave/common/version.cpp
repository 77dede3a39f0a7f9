/*
 * Reports the version string this library was compiled with, whatever header callers use.
 */
#include "wave/version.hpp"

namespace wave {
const char* Version() noexcept { return WAVE_VERSION_STRING; }
}  // namespace wave

#include "wave/version.hpp"

namespace wave {
const char* Version() noexcept { return "0.1.0"; }
}  // namespace wave

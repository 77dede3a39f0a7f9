#pragma once

namespace wave {
// The library's version, "major.minor.patch".
const char* Version() noexcept;
}  // namespace wave

// Argument checks of the file layer's public operations. A call that breaks
// its contract (a span smaller than its count says, a bit width outside
// 1..8) is refused before any memory is touched.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace wave::contract {

inline void Require(bool ok, const char* operation, const char* what) {
  if (!ok) throw std::invalid_argument(std::string(operation) + ": " + what);
}

inline bool ValidBits(std::int32_t bits) { return bits >= 1 && bits <= 8; }

}  // namespace wave::contract

// Working buffers of the reader and writer. A buffer that cannot be had is
// the library's out-of-memory error, never a bare std::bad_alloc.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "wave/errors.hpp"

namespace wave::file {

using Bytes = std::vector<std::uint8_t>;

inline Bytes AllocateBytes(std::uint64_t size) {
  try {
    if (size > Bytes().max_size()) throw std::bad_alloc();
    return Bytes(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError("Out of memory (" + std::to_string(size) + " bytes)");
  }
}

}  // namespace wave::file

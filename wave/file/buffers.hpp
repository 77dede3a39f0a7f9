// Working buffers of the reader and writer. A buffer that cannot be had is
// the library's out-of-memory error, never a bare std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "wave/errors.hpp"

namespace wave::file {

using Bytes = std::vector<std::uint8_t>;

// The library's error for a working buffer of `size` bytes that cannot be had.
[[noreturn]] inline void FailAllocation(std::uint64_t size) {
  throw OutOfMemoryError("Out of memory (" + std::to_string(size) + " bytes)");
}

inline Bytes AllocateBytes(std::uint64_t size) {
  try {
    if (size > Bytes().max_size()) throw std::bad_alloc();
    return Bytes(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    FailAllocation(size);
  }
}

// A working array of bytes that is not cleared: the pages a caller never
// writes are never touched (the writer's arrays have room for one byte per
// code and usually fill a small part of it).
class ByteArray {
 public:
  ByteArray() = default;
  explicit ByteArray(std::uint64_t size) : size_(size) {
    if (size == 0) return;
    if (size > static_cast<std::uint64_t>(Bytes().max_size())) FailAllocation(size);
    try {
      data_.reset(new std::uint8_t[static_cast<std::size_t>(size)]);  // not cleared
    } catch (const std::bad_alloc&) {
      FailAllocation(size);
    }
  }
  std::span<std::uint8_t> span() { return {data_.get(), static_cast<std::size_t>(size_)}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint64_t size_ = 0;
};

}  // namespace wave::file

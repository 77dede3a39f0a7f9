// Replaces the global operator new and delete of the test program with
// counting versions over malloc, so that the sanitizers still see every
// block.
#include "allocation_counter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace hostile {
namespace {
std::uint64_t live = 0;
std::uint64_t peak = 0;
std::uint64_t base = 0;

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  live += malloc_usable_size(p);
  if (live > peak) peak = live;
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  live -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void ResetAllocationPeak() {
  base = live;
  peak = live;
}

std::uint64_t AllocationPeakSinceReset() { return peak - base; }

}  // namespace hostile

void* operator new(std::size_t size) {
  if (void* p = hostile::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = hostile::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return hostile::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return hostile::Allocate(size);
}
void operator delete(void* p) noexcept { hostile::Release(p); }
void operator delete[](void* p) noexcept { hostile::Release(p); }
void operator delete(void* p, std::size_t) noexcept { hostile::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { hostile::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { hostile::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { hostile::Release(p); }

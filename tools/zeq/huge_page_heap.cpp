#include "zeq/huge_page_heap.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEQ_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZEQ_OWN_ALLOCATOR 0
#endif
#endif
#ifndef ZEQ_OWN_ALLOCATOR
#define ZEQ_OWN_ALLOCATOR 1
#endif

#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE) && ZEQ_OWN_ALLOCATOR
#define ZEQ_HUGE_PAGE_HEAP 1
#else
#define ZEQ_HUGE_PAGE_HEAP 0
#endif

namespace zeq {

#if ZEQ_HUGE_PAGE_HEAP
namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
constexpr std::size_t kLargestHeapBlock = std::size_t{32} << 20;  // glibc's ceiling

// Set once by BackHeapWithHugePages, before any thread starts.
bool adviseLargeBlocks = false;

// Advises the whole huge pages inside [at, end): only those can be backed
// by one. False when there are none or the system refuses.
bool AdviseHugePages(std::uintptr_t at, std::uintptr_t end) noexcept {
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  return end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0;
}

}  // namespace
#endif

bool BackHeapWithHugePages(std::size_t reserve) noexcept {
#if ZEQ_HUGE_PAGE_HEAP
  if (reserve < 2 * kHuge || reserve > (std::size_t{1} << 30)) return false;
  // Blocks below 32 MiB from the heap, not from mappings of their own; and
  // the heap is not trimmed, so that no part of the advised span is given
  // back and taken again without the advice.
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock)) == 0) return false;
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  // The next growth of the heap takes `reserve` more than it needs: a probe
  // makes it grow now, so that the whole span can be advised before any of
  // it is written.
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  void* probe = std::malloc(kHuge);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const auto at = reinterpret_cast<std::uintptr_t>(probe);
  bool advised = false;
  // The probe lies in the heap unless the heap could not grow (glibc then
  // maps the block apart, and the span is not there to advise).
  if (probe != nullptr && at < end && end - at <= reserve + 2 * kHuge)
    advised = AdviseHugePages(at, end);
  if (!advised) {
    // Back to glibc's defaults (its thresholds then stay where they are
    // put instead of following the blocks freed).
    constexpr int kDefault = 128 << 10;
    mallopt(M_TOP_PAD, kDefault);
    mallopt(M_TRIM_THRESHOLD, kDefault);
    mallopt(M_MMAP_THRESHOLD, kDefault);
  }
  std::free(probe);
  adviseLargeBlocks = advised;
  return advised;
#else
  (void)reserve;
  return false;
#endif
}

}  // namespace zeq

#if ZEQ_HUGE_PAGE_HEAP
// Every `new` of the program: a block too large for the heap is a mapping
// of its own, untouched but for glibc's header in its first page, and is
// advised before the caller writes it (std::vector clears it at once).
// The other forms of `new` and every `delete` are the C++ runtime's own,
// which come here or go to free.
void* operator new(std::size_t bytes) {
  void* block;
  while ((block = std::malloc(bytes == 0 ? 1 : bytes)) == nullptr) {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  if (zeq::adviseLargeBlocks && bytes >= zeq::kLargestHeapBlock) {
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    zeq::AdviseHugePages(at, at + bytes);
  }
  return block;
}
#endif

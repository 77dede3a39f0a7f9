// Counts the heap bytes live in this test program, whoever allocates them
// (operator new, or malloc as the transforms' scratch planes do).
//   Under AddressSanitizer: its allocation hooks.
//   Otherwise: malloc and its family replaced by counting wrappers over the
//   C library's own allocator.
#include "allocation_counter.hpp"

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define WAVE_COUNT_WITH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WAVE_COUNT_WITH_SANITIZER_HOOKS 1
#endif
#endif

#if defined(WAVE_COUNT_WITH_SANITIZER_HOOKS)
// The sanitizer runtime's allocator interface (gcc does not ship its header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace hostile {
namespace {

std::int64_t live = 0;
std::int64_t peak = 0;
std::int64_t base = 0;

void Add(std::int64_t bytes) {
  live += bytes;
  if (live > peak) peak = live;
}

}  // namespace

void ResetAllocationPeak() {
  base = live;
  peak = live;
}

std::uint64_t AllocationPeakSinceReset() {
  return peak > base ? static_cast<std::uint64_t>(peak - base) : 0;
}

}  // namespace hostile

#if defined(WAVE_COUNT_WITH_SANITIZER_HOOKS)

namespace {

void OnMalloc(const volatile void*, std::size_t size) {
  hostile::Add(static_cast<std::int64_t>(size));
}
void OnFree(const volatile void* p) {
  hostile::Add(-static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

const int kInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

namespace {
void* Counted(void* p) {
  if (p) hostile::Add(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void Uncount(void* p) {
  if (p) hostile::Add(-static_cast<std::int64_t>(malloc_usable_size(p)));
}
}  // namespace

void* malloc(std::size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return Counted(__libc_calloc(count, size)); }
void free(void* p) {
  Uncount(p);
  __libc_free(p);
}
void* realloc(void* p, std::size_t size) {
  Uncount(p);
  void* q = __libc_realloc(p, size);
  if (q) return Counted(q);
  if (p && size != 0) Counted(p);  // failed: p is still there
  return nullptr;
}
void* memalign(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* p = Counted(__libc_memalign(alignment, size));
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

#endif

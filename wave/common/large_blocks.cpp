/*
 * Trims a block to the 4096-byte pages lying wholly inside it and passes that range to madvise;
 * without MADV_HUGEPAGE it does nothing.
 */
#include "common/large_blocks.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace wave::memory {

void AdviseHugePages(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (block == nullptr || bytes < 2 * kHuge) return;
  // The kernel rounds to pages itself, but madvise wants a page-aligned start.
  constexpr std::uintptr_t kPage = 4096;
  // Rounds up, so 0x1010 becomes 0x2000 and a page shared with a neighbouring allocation is left
  // out.
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
  // The result is dropped because a refusal only leaves ordinary pages.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace wave::memory

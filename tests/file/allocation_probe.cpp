/*
 * Replaces the global new and delete with malloc and free, noting the largest request while a
 * probe is alive.
 */
#include "allocation_probe.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> g_probes{0};
std::atomic<std::size_t> g_largest{0};

void* Allocate(std::size_t size) {
  if (g_probes.load(std::memory_order_relaxed) > 0) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this size or one at least as large is
    // stored.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would throw below, so a zero size asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace wave::testing {

AllocationProbe::AllocationProbe() {
  // Drops the maximum left by an earlier probe before counting starts.
  g_largest.store(0);
  g_probes.fetch_add(1);
}

AllocationProbe::~AllocationProbe() { g_probes.fetch_sub(1); }

std::size_t AllocationProbe::largest() const { return g_largest.load(); }

}  // namespace wave::testing

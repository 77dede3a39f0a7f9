// zeq's heap, backed by huge pages where the system offers them on request.
#pragma once

#include <cstddef>

namespace zeq {

// Grows the malloc heap by `reserve` bytes of address space (not memory:
// pages are still taken as they are first written) and asks the system to
// back that span with huge pages, 2 MiB at a time (Linux's transparent huge
// pages in "madvise" mode). Blocks up to 32 MiB are then taken from the heap
// rather than mapped one by one, and freed blocks stay in the heap for the
// next ones. Larger blocks taken with `new` (the rate control's planes),
// which glibc maps apart, are advised as they are taken, before they are
// written. A decode or encode writes several megabytes of fresh buffers;
// taken 4 KiB at a time, their page faults cost a fifth of a 12-megapixel
// decode on a virtual machine. Memory contents are unaffected.
//
// Returns whether the span was advised: false where the C library is not
// glibc, under the sanitizers (whose allocators keep no such heap), where
// the heap could not grow, or where `reserve` is below 4 MiB or above 1 GiB;
// glibc's allocator then keeps (or goes back to) its default thresholds.
// Call it once, at the start of main, before any thread starts.
bool BackHeapWithHugePages(std::size_t reserve) noexcept;

}  // namespace zeq

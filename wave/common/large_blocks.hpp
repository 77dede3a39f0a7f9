// Large working blocks: a hint to back them with huge pages.
#pragma once

#include <cstddef>

namespace wave::memory {

// Asks the system to back the whole pages inside [block, block + bytes)
// with huge pages where it offers them on request (Linux's transparent huge
// pages in "madvise" mode): a decode writes its planes once, and taking
// their memory 2 MiB at a time spares hundreds of page faults per
// megapixel. Only a hint: memory contents and failures are unaffected, and
// blocks below two huge pages are left alone. Call it before the block's
// pages are first touched.
void AdviseHugePages(void* block, std::size_t bytes) noexcept;

}  // namespace wave::memory

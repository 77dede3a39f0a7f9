// How much working memory a decode needs, and how much one may take.

#include <cstdint>

#include "wave/decode.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace wave {

std::uint64_t DecodeWorkingMemory(const WaveHeader& header) {
  const std::uint64_t n = static_cast<std::uint64_t>(header.width) * header.height;
  // Bytes per pixel at the peak of each road, which comes during the inverse
  // transform once the code planes are released: per channel a coefficient
  // and a sample plane (16), plus the transforms' scratch planes: two for a
  // grey image (16), five for colour (three colour planes and the two of the
  // running InverseHaar, 40). Before that, the read holds the code planes
  // (4 per channel) beside the coefficient and sample planes.
  switch (header.pixelType) {
    case kPixelTypeGrey: return n * (16 + 16) + kDecoderScaleEntries * 8;
    case kPixelTypeColour: return n * (3 * 16 + 40) + 3 * kDecoderScaleEntries * 8;
    default: return 0;
  }
}

std::uint64_t DefaultDecodeMemoryLimit() {
  std::uint64_t physical = 0;
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) physical = status.ullTotalPhys;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0)
    physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
#endif
  if (physical == 0) physical = std::uint64_t{4} << 30;  // unknown: assume 4 GiB
  // Half of the machine, leaving room for the rest of the process and others.
  return physical / 2;
}

}  // namespace wave

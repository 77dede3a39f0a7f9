// How much working memory a decode needs, and how much one may take.

#include <algorithm>
#include <cstdint>

#include "decode/sample_rows.hpp"
#include "wave/decode.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace wave {

namespace {

// The file reader's buffers for one channel: the symbol and value arrays
// (one byte each) and the packed bytes read before unpacking.
std::uint64_t ReaderBuffers(const WaveHeader& header, int channel) {
  const std::uint64_t symbols = header.symbolCount[channel];
  const std::uint64_t values = header.valueCount[channel];
  const std::uint64_t bits = header.valueBits[channel] < 8 ? header.valueBits[channel] : 8;
  return symbols + (symbols + 3) / 4 + values + (values * bits + 7) / 8;
}

}  // namespace

std::uint64_t DecodeWorkingMemory(const WaveHeader& header) {
  const std::uint64_t n = static_cast<std::uint64_t>(header.width) * header.height;
  int channels = 0;
  switch (header.pixelType) {
    case kPixelTypeGrey: channels = 1; break;
    case kPixelTypeColour: channels = 3; break;
    default: return 0;
  }
  // Reading: the code planes (4 a pixel per channel) and the reader's
  // buffers of one channel at a time, sized from the header's counts.
  std::uint64_t reader = 0;
  for (int c = 0; c < channels; ++c) reader = std::max(reader, ReaderBuffers(header, c));
  const std::uint64_t read = n * 4 * channels + reader;
  // Rebuilding: the code blocks (16-bit codes and the low band in each),
  // the coarser steps' scratch and the rows of the last step; colour adds a
  // row of R, G and B.
  const std::uint64_t rebuild = decode::SampleRowsMemory(header.width, header.height, channels) +
                                (channels == 3 ? 24 * std::uint64_t{header.width} : 0);
  const std::uint64_t tables = channels * kDecoderScaleEntries * 8;
  return std::max(read, rebuild) + tables;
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

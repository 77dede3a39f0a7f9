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

// A channel's symbols and values, one byte each, which the decode keeps
// from reading to the end.
std::uint64_t Streams(const WaveHeader& header, int channel) {
  return std::uint64_t{header.symbolCount[channel]} + header.valueCount[channel];
}

// The packed bytes of one channel, held while they are unpacked.
std::uint64_t PackedBytes(const WaveHeader& header, int channel) {
  const std::uint64_t symbols = header.symbolCount[channel];
  const std::uint64_t values = header.valueCount[channel];
  const std::uint64_t bits = header.valueBits[channel] < 8 ? header.valueBits[channel] : 8;
  return (symbols + 3) / 4 + (values * bits + 7) / 8;
}

}  // namespace

std::uint64_t DecodeWorkingMemory(const WaveHeader& header) {
  int channels = 0;
  switch (header.pixelType) {
    case kPixelTypeGrey: channels = 1; break;
    case kPixelTypeColour: channels = 3; break;
    default: return 0;
  }
  // Every channel's streams, and while reading the packed bytes of one
  // channel at a time, sized from the header's counts.
  std::uint64_t streams = 0, packed = 0;
  for (int c = 0; c < channels; ++c) {
    streams += Streams(header, c);
    packed = std::max(packed, PackedBytes(header, c));
  }
  // Rebuilding: the low bands, the coarser steps' scratch and the rows of
  // the last step, with what the row finishing needs.
  const std::uint64_t rebuild = decode::SampleRowsMemory(header.width, header.height, header.levels, channels);
  const std::uint64_t tables = channels * kDecoderScaleEntries * 8;
  return streams + std::max(packed, rebuild) + tables;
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

// How far each channel's streams reach: counted as a decode reads them, or
// on its own for a file (zeq info).

#include <utility>
#include <vector>

#include "decode/code_cursor.hpp"
#include "decode/pipeline.hpp"
#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/file.hpp"

namespace wave {

namespace decode {

namespace {

// The codes that a channel's streams decode: the cursor's quick pass over
// the whole plane tells whether they all are; only streams that run out
// are counted code by code.
std::uint64_t CoveredCodes(const file::ChannelStreams& streams) {
  CodeCursor cursor(streams);
  cursor.Skip(static_cast<std::size_t>(streams.codeCount));
  if (!cursor.RanOut()) return streams.codeCount;
  // codeCount is width x height, below 2^32: as one row it keeps the count.
  return CountDecodedCodes(streams.symbols, streams.symbolCount, streams.values,
                           streams.valueCount, static_cast<std::uint32_t>(streams.codeCount), 1,
                           streams.bits);
}

}  // namespace

void StartCoverage(const WaveHeader& header, CodeCoverage* coverage) {
  if (coverage == nullptr) return;
  *coverage = CodeCoverage{};
  if (!IsDecodable(header)) return;
  coverage->channels = header.pixelType == kPixelTypeColour ? 3 : 1;
  coverage->codesPerChannel = std::uint64_t{header.width} * header.height;
}

ReadCodesStep CountingCoverage(ReadCodesStep readCodes, CodeCoverage* coverage) {
  if (coverage == nullptr) return readCodes;
  return [readCodes = std::move(readCodes), coverage](
             std::uint64_t planeCodes, const std::array<ScaleTable, 3>& scales,
             const file::ChannelReceiver& receive) {
    readCodes(planeCodes, scales,
              [&](const WaveHeader& header, int channel, file::ChannelStreams&& streams) {
                coverage->covered[static_cast<std::size_t>(channel)] = CoveredCodes(streams);
                receive(header, channel, std::move(streams));
              });
  };
}

}  // namespace decode

CodeCoverage ReadCodeCoverage(std::string_view fileName, Flavour flavour) {
  WaveHeader header;
  ReadWaveHeader(fileName, header, flavour);
  CodeCoverage coverage;
  decode::StartCoverage(header, &coverage);
  if (!decode::IsDecodable(header)) return coverage;
  decode::CheckHeader(header);
  decode::CheckFileLength(fileName, header);
  // The scale tables are read and dropped.
  std::array<std::vector<double>, 3> tables;
  std::array<ScaleTable, 3> scales{};
  for (int c = 0; c < coverage.channels; ++c) {
    tables[c].assign(std::size_t{header.levels} + 2, 0.0);
    scales[c] = tables[c];
  }
  decode::CountingCoverage(
      [&](std::uint64_t planeCodes, const std::array<ScaleTable, 3>& s,
          const file::ChannelReceiver& receive) {
        file::ReadWaveFileStreams(fileName, planeCodes, s, receive, flavour);
      },
      &coverage)(coverage.codesPerChannel, scales,
                 [](const WaveHeader&, int, file::ChannelStreams&&) {});
  return coverage;
}

}  // namespace wave

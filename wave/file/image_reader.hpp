// The reader core shared by ReadWaveFile and ReadWaveStream, and by the
// decoder, which takes each channel's symbols and values as they are and
// decodes its codes only as it needs them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "file/buffers.hpp"
#include "file/byte_source.hpp"
#include "wave/stream.hpp"
#include "wave/types.hpp"

namespace wave::file {

// One channel's coded streams as the file holds them, unpacked: one symbol
// and one value per byte, with the counts and the value width of the header.
struct ChannelStreams {
  Bytes symbols;
  Bytes values;
  std::uint32_t symbolCount = 0;
  std::uint32_t valueCount = 0;
  std::int32_t bits = 0;
  std::uint64_t codeCount = 0;  // width x height of the header read
};

// Receives channel c's streams as soon as they are read and unpacked, with
// the header they belong to.
using ChannelReceiver =
    std::function<void(const WaveHeader& header, int channel, ChannelStreams&& streams)>;

// Reads one image from source: the header, then for pixel type 8 or 24 the
// scale tables and the channels' codes. Returns the header it read.
WaveHeader ReadImage(ByteSource& source, CodePlane plane0, CodePlane plane1, CodePlane plane2,
                     ScaleTable scale0, ScaleTable scale1, ScaleTable scale2);

// The same reading, in the same order and with the same failures, but each
// channel's unpacked streams go to `receive` instead of being decoded into a
// plane; `planeCodes` is how many codes the planes that the caller will
// decode them into hold (a header announcing more fails as ReadImage does).
WaveHeader ReadImageStreams(ByteSource& source, std::uint64_t planeCodes,
                            const std::array<ScaleTable, 3>& scales,
                            const ChannelReceiver& receive);

// ReadWaveFile and ReadWaveStream with ReadImageStreams as their core.
void ReadWaveFileStreams(std::string_view fileName, std::uint64_t planeCodes,
                         const std::array<ScaleTable, 3>& scales, const ChannelReceiver& receive,
                         Flavour flavour);
void ReadWaveStreamStreams(ByteStream& stream, std::uint64_t planeCodes,
                           const std::array<ScaleTable, 3>& scales,
                           const ChannelReceiver& receive);

}  // namespace wave::file

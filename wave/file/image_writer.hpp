// The image writer for encoders that code their channels themselves (with
// file::CodeWriter), so that no plane of codes has to exist.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "wave/stream.hpp"
#include "wave/types.hpp"

namespace wave::file {

struct CodedImage {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t pixelType;
  std::uint32_t levels;
  std::array<ConstScaleTable, 3> scales;
  std::array<std::int32_t, 3> bits;
};

// One channel's symbols and values, one per byte; the writer packs them in
// place.
struct CodedChannel {
  std::span<std::uint8_t> symbols;
  std::uint32_t symbolCount;
  std::span<std::uint8_t> values;
  std::uint32_t valueCount;
};

// Gives channel c coded. Called once per channel, in channel order, when the
// file needs it.
using ChannelSource = std::function<CodedChannel(int channel)>;

// Writes the image as WriteWaveFile does, with the same checks before the
// file is created, taking each channel from `source`. `op` names the
// operation in the errors of its checks.
void WriteCodedWaveFile(std::string_view fileName, const CodedImage& image,
                        const ChannelSource& source, const char* op);
// The same onto a stream, from its position 0.
void WriteCodedWaveStream(ByteStream& stream, const CodedImage& image,
                          const ChannelSource& source, const char* op);

// Creates (or empties) the file and writes `bytes` to it, with the writer's
// I/O checks.
void WriteWholeFile(std::string_view fileName, std::span<const std::uint8_t> bytes);

}  // namespace wave::file

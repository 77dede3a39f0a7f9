// The image writer for encoders that code their channels as they go: each
// channel's codes reach a CodeWriter when the file needs them, in channel
// order, so no plane of codes has to exist.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "file/code_writer.hpp"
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

// Puts every code of channel c, in plane order, into `writer` (the file
// writer finishes it).
using ChannelCoder = std::function<void(int channel, CodeWriter& writer)>;

// Writes the image as WriteWaveFile does, with the same checks before the
// file is created, taking the codes of each channel from `code`. `op` names
// the operation in the errors of its checks.
void WriteCodedWaveFile(std::string_view fileName, const CodedImage& image,
                        const ChannelCoder& code, const char* op);

}  // namespace wave::file

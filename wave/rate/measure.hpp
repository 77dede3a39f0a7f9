// Sizes and errors of encoded pictures: exact file sizes without writing,
// the squared error of one channel through the decoder's own synthesis, and
// the error of a whole file through the real decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rate/analysis.hpp"
#include "rate/scratch.hpp"

namespace wave::rate {

// An encoded picture: everything the file writer takes.
struct Encoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;
  std::uint32_t channels = 0;  // 1 grey, 3 colour
  std::array<ChannelCodes, 3> channel;
};

// Bytes of one channel's packed symbol and value streams, by the zero-run
// coder itself.
std::uint64_t ChannelBytes(const ChannelCodes& codes, std::uint32_t width, std::uint32_t height,
                           Scratch& scratch);

// The same for narrow codes, counted without writing the streams.
std::uint64_t ChannelBytes(const NarrowCodes& codes, std::uint32_t width, std::uint32_t height);

// Bytes of the file: header, scale tables and the channels' streams.
std::uint64_t FileBytes(std::uint32_t levels, std::uint32_t channels,
                        std::uint64_t streamBytes);

// Squared error, summed over the plane, of the channel's decode (dequantiser
// and the decoder's inverse transform with its edge-aware rule) against the
// channel's samples before the analysis.
double ChannelSquaredError(const Analysis& analysis, std::uint32_t channel,
                           const ChannelCodes& codes, Scratch& scratch);

// The file's bytes, as the file writer writes them.
std::vector<std::uint8_t> FileImage(const Encoded& encoded);
void WriteEncoded(const std::string& path, const Encoded& encoded);

// Sum of squared differences between the picture and the file's bytes
// decoded by the decoder (8-bit samples, every channel).
double DecodedSquaredError(const std::vector<std::uint8_t>& file, const Picture& picture);
double DecodedSquaredError(const std::vector<std::uint8_t>& file, const Picture& picture,
                           Scratch& scratch);

// PSNR against a peak of 255 for a sum of squared errors over `samples`.
double Psnr(double squaredError, std::uint64_t samples);
// The same figure as zeq compare works it out: from the mean squared error.
double ComparedPsnr(double squaredError, std::uint64_t samples);

}  // namespace wave::rate

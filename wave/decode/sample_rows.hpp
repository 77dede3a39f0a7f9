// The decode road from coded streams to sample rows, strip by strip.
//
// The last steps of every channel's inverse transform (up to four: the
// image's last and the three below it, each working on the low band of
// the one above) need no coefficient plane: their input rows are
// dequantised as the vertical pass reaches them (the low band on the left
// of the upper rows, made row by row by the step below, and the group's
// codes elsewhere). Only the steps above them work on a whole plane, a
// 256th of the image at most.
// Each pair of output rows is finished along the row while it is in cache
// and handed to the caller. Every value is the one the plane-by-plane road stores (the same
// kernels on the same operands), so the rows are identical to it bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "file/image_reader.hpp"
#include "kernels/decode_kernels.hpp"
#include "wave/types.hpp"

namespace wave::decode {

// Receives row y of every channel after the last step's vertical pass
// (grey: rows[0]; colour: Y, U and V), `width` doubles each: the sink
// finishes the row with the horizontal pass (kernels' synthesiseLine, or a
// kernel that goes on to pixels at once).
using SampleRowSink = std::function<void(std::uint32_t y, const std::array<const double*, 3>& rows)>;

// Rebuilds the samples of a W x H image with `levels` levels from its
// channels' streams (codes decoded as the rows need them) and checked scale
// tables, and hands them to `sink` row by row, top to bottom, before their
// last horizontal pass.
// `spare` is memory the caller has no use for until the first row arrives
// (the pixel buffer it will fill); when it holds a quarter plane of doubles
// it serves as the coarser steps' scratch.
void RebuildSampleRows(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       int channels, const std::array<file::ChannelStreams, 3>& streams,
                       const std::array<std::vector<double>, 3>& scales,
                       const kernels::DecodeKernels& k, const SampleRowSink& sink,
                       std::span<double> spare = {});

// Working memory of RebuildSampleRows, besides the streams.
std::uint64_t SampleRowsMemory(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                               int channels);

}  // namespace wave::decode

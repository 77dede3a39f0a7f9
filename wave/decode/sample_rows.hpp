// The decode road from code planes to sample rows, strip by strip.
//
// The steps above 0 of every channel's inverse transform work on the low
// band, a quarter of the plane, rebuilt from the codes of groups 1 .. n+1.
// The last step never needs a coefficient plane: its input rows are
// dequantised as the vertical pass reaches them (the low band on the left
// of the upper rows, group 0's codes elsewhere), and each pair of output
// rows is finished along the row while it is in cache and handed to the
// caller. Every value is the one the plane-by-plane road stores (the same
// kernels on the same operands), so the rows are identical to it bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "transform/decode_kernels.hpp"
#include "wave/types.hpp"

namespace wave::decode {

// Receives row y of every channel's rebuilt samples (grey: rows[0]; colour:
// Y, U and V before the colour conversion), `width` doubles each.
using SampleRowSink = std::function<void(std::uint32_t y, const std::array<const double*, 3>& rows)>;

// Rebuilds the samples of a W x H image with `levels` levels from its code
// planes (released on the way: they become 16-bit codes first) and checked
// scale tables, and hands them to `sink` row by row, top to bottom.
void RebuildSampleRows(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       int channels, std::array<std::vector<std::int32_t>, 3>& codes,
                       const std::array<std::vector<double>, 3>& scales,
                       const kernels::DecodeKernels& k, const SampleRowSink& sink);

// Working memory of RebuildSampleRows beyond the code planes it is given.
std::uint64_t SampleRowsMemory(std::uint32_t width, std::uint32_t height, int channels);

}  // namespace wave::decode

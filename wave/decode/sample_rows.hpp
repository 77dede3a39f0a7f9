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
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "transform/decode_kernels.hpp"
#include "wave/types.hpp"

namespace wave::decode {

// One channel's codes: first as the file reader fills them, 32 bits each and
// zero where a short stream does not reach; then narrowed in place to 16
// bits (codes read from a file are -255 .. 255). The upper half of the block
// then holds the channel's low band: memory the reader has touched already,
// so the decode takes no fresh pages for it. The block comes from calloc,
// whose fresh pages are zero already.
class CodeStore {
 public:
  CodeStore() = default;
  explicit CodeStore(std::size_t count);  // throws std::bad_alloc
  CodePlane Wide();
  void Narrow();
  const std::int16_t* Narrowed() const { return static_cast<const std::int16_t*>(block_.get()); }
  // After Narrow: room for at least count / 4 doubles past the codes.
  std::span<double> Spare();

 private:
  struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<void, Free> block_;
  std::size_t count_ = 0;
};

// Receives row y of every channel after the last step's vertical pass
// (grey: rows[0]; colour: Y, U and V), `width` doubles each: the sink
// finishes the row with the horizontal pass (kernels' synthesiseLine, or a
// kernel that goes on to pixels at once).
using SampleRowSink = std::function<void(std::uint32_t y, const std::array<const double*, 3>& rows)>;

// Rebuilds the samples of a W x H image with `levels` levels from its codes
// (narrowed on the way) and checked scale tables, and hands them to `sink`
// row by row, top to bottom, before their last horizontal pass.
// `spare` is memory the caller has no use for until the first row arrives
// (the pixel buffer it will fill); when it holds a quarter plane of doubles
// it serves as the coarser steps' scratch.
void RebuildSampleRows(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       int channels, std::array<CodeStore, 3>& codes,
                       const std::array<std::vector<double>, 3>& scales,
                       const kernels::DecodeKernels& k, const SampleRowSink& sink,
                       std::span<double> spare = {});

// Working memory of RebuildSampleRows, the narrowed codes included.
std::uint64_t SampleRowsMemory(std::uint32_t width, std::uint32_t height, int channels);

}  // namespace wave::decode

// The synthesis steps of InverseHaar over caller-owned memory, shared by
// InverseHaar and the decode road (which runs the last step itself, strip
// by strip).
//
// The vertical pass runs pair by pair over whole rows: pair j of every
// column at once reads the low rows L[j-2..j+2] and the detail rows
// D[j-1..j+1] of the region and writes rows 2j and 2j+1 of its output. Row
// by row that is exactly the line kernel run down every column, without
// walking a column at the plane's stride.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/decode_kernels.hpp"

namespace wave::transform {

// The rows of pair j of a vertical pass with half size m; rowOf(r) gives
// row r of the input region (low rows 0..m-1, detail rows m..2m-1).
template <typename RowOf>
kernels::SynthesisPair PairRows(std::size_t j, std::size_t m, RowOf&& rowOf) {
  kernels::SynthesisPair pair{};
  for (int i = 0; i < 5; ++i) {
    const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(j) - 2 + i;
    pair.low[i] = r >= 0 && r < static_cast<std::ptrdiff_t>(m) ? rowOf(static_cast<std::size_t>(r))
                                                                : nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(j) - 1 + i;
    pair.detail[i] = r >= 0 && r < static_cast<std::ptrdiff_t>(m)
                         ? rowOf(m + static_cast<std::size_t>(r))
                         : nullptr;
  }
  pair.plain = j == 0 || j + 1 == m;
  return pair;
}

// Steps levels .. 0 of InverseHaar on the W x H region of `plane` (row
// stride `stride`), in place: the steps above 0 rebuild the region's
// quarters in place, step 0 writes the whole region into `out` (stride
// outStride; it may be `plane`). `scratch` holds W x H doubles.
void SynthesiseRegion(double* plane, std::size_t stride, double* out, std::size_t outStride,
                      std::uint32_t width, std::uint32_t height, std::uint64_t levels,
                      double* scratch, const kernels::DecodeKernels& k);

// The number of the coarsest step that can change a sample (0 .. levels).
std::uint64_t CoarsestStep(std::uint32_t width, std::uint32_t height, std::uint64_t levels);

}  // namespace wave::transform

// QuantizePlane and QuantizePlanes3: one scale per sub-band group.

#include <cassert>
#include <cstddef>

#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "kernels/encode_kernels.hpp"
#include "wave/quantise.hpp"

namespace wave {

// Takes two passes over each group, because the scale depends on the extremes of all its rows: the
// first finds lo and hi, the second codes the rows with the resulting scale. That scale goes into
// table[g], where DequantizePlane takes its reciprocal.
void QuantizePlane(ConstCoefPlane coefficients, CodePlane codes, std::uint32_t width,
                   std::uint32_t height, std::int32_t levels, std::int32_t bits, ScaleTable table) {
  numeric::ScopedExtendedPrecision precision;
  // With levels below -1 there is no group at all (the table has no entry).
  if (levels < -1) return;
  const std::size_t elements = std::size_t{width} * height;
  assert(coefficients.size() >= elements && codes.size() >= elements);
  assert(table.size() >= static_cast<std::size_t>(std::int64_t{levels} + 2));
  (void)elements;

  const auto& k = kernels::ActiveEncodeKernels();
  // One code range serves all groups of the plane. With bits at 0 or below m is 0, which makes
  // each group's scale 0 as well.
  const std::int32_t m = quantise::LargestCode(bits);
  const std::int64_t n = levels;
  for (std::int64_t g = 0; g <= n + 1; ++g) {
    // The sentinels decide nothing for a group with elements; an empty
    // group keeps them and gets m / 1e8.
    double lo = quantise::kExtremesLowStart, hi = quantise::kExtremesHighStart;
    // lo and hi are captured by reference, so each row widens what the rows before it left.
    quantise::ForEachGroupRow(
        width, height, n, g, [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
          const std::size_t at = std::size_t{y} * width + begin;
          k.scanExtremesRow(coefficients.data() + at, end - begin, lo, hi);
        });
    // A group holding nothing but zeros gets scale 0, hence zero codes, and DequantizeFactor maps
    // that 0 to factor 0 instead of dividing by it.
    const double s = quantise::ChooseScale(m, lo, hi);
    quantise::ForEachGroupRow(
        width, height, n, g, [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
          const std::size_t at = std::size_t{y} * width + begin;
          k.quantizeRow(coefficients.data() + at, codes.data() + at, end - begin, s);
        });
    // Written for empty groups too, so all levels + 2 entries are set on return.
    table[static_cast<std::size_t>(g)] = s;
  }
}

// The planes share size and levels, but each has its own bit width and table, so their scales are
// chosen independently.
void QuantizePlanes3(ConstCoefPlane coefficients1, ConstCoefPlane coefficients2,
                     ConstCoefPlane coefficients3, CodePlane codes1, CodePlane codes2,
                     CodePlane codes3, std::uint32_t width, std::uint32_t height,
                     std::int32_t levels, std::int32_t bits1, std::int32_t bits2,
                     std::int32_t bits3, ScaleTable table1, ScaleTable table2, ScaleTable table3) {
  QuantizePlane(coefficients1, codes1, width, height, levels, bits1, table1);
  QuantizePlane(coefficients2, codes2, width, height, levels, bits2, table2);
  QuantizePlane(coefficients3, codes3, width, height, levels, bits3, table3);
}

}  // namespace wave

// DequantizePlane and DequantizePlanes3: code times the group's reciprocal.

#include <cassert>
#include <cstddef>

#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "kernels/decode_kernels.hpp"
#include "wave/quantise.hpp"

namespace wave {

// Undoes the quantiser group by group: table[g] gives one factor, and each row of group g is
// multiplied by it. The groups tile the plane, so every coefficient gets written; with levels = -1
// the single group is the whole plane.
void DequantizePlane(ConstCodePlane codes, CoefPlane coefficients, std::uint32_t width,
                     std::uint32_t height, std::int32_t levels, ConstScaleTable table) {
  numeric::ScopedExtendedPrecision precision;
  // With levels below -1 there is no group at all (the table has no entry).
  if (levels < -1) return;
  // Widened before multiplying: a 65536 x 65536 plane would wrap to 0 in 32 bits.
  const std::size_t elements = std::size_t{width} * height;
  assert(coefficients.size() >= elements && codes.size() >= elements);
  assert(table.size() >= static_cast<std::size_t>(std::int64_t{levels} + 2));
  (void)elements;

  const auto& k = kernels::ActiveDecodeKernels();
  const std::int64_t n = levels;
  // 64-bit, so n + 1 cannot overflow even for the largest levels; levels = 2 visits g = 0 .. 3.
  for (std::int64_t g = 0; g <= n + 1; ++g) {
    const double f = quantise::DequantizeFactor(table[static_cast<std::size_t>(g)]);
    quantise::ForEachGroupRow(
        width, height, n, g, [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
          // For an 8 x 8 plane, g = 0 and y = 1, the columns are [4, 8), so at = 12 and four codes
          // are converted.
          const std::size_t at = std::size_t{y} * width + begin;
          k.dequantizeRow(codes.data() + at, coefficients.data() + at, end - begin, f);
        });
  }
}

void DequantizePlanes3(ConstCodePlane codes1, ConstCodePlane codes2, ConstCodePlane codes3,
                       CoefPlane coefficients1, CoefPlane coefficients2, CoefPlane coefficients3,
                       std::uint32_t width, std::uint32_t height, std::int32_t levels,
                       ConstScaleTable table1, ConstScaleTable table2, ConstScaleTable table3) {
  DequantizePlane(codes1, coefficients1, width, height, levels, table1);
  DequantizePlane(codes2, coefficients2, width, height, levels, table2);
  DequantizePlane(codes3, coefficients3, width, height, levels, table3);
}

}  // namespace wave

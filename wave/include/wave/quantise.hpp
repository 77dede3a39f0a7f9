// Level-wise quantiser and dequantiser, thresholding and statistics.
#pragma once

#include <cstdint>

#include "wave/types.hpp"

namespace wave {

// Quantises the W x H plane group by group: each group's largest magnitude
// maps onto 2^bits - 1. Writes every code and table entries 0..levels+1.
// An empty group gets the scale (2^bits - 1) / 1e8, a group of zeros 0.
// Bit widths below 0 act as 0, above 31 as 31; levels -1 makes the whole
// plane the approximation, and below -1 nothing is written.
void QuantizePlane(ConstCoefPlane coefficients, CodePlane codes, std::uint32_t width,
                   std::uint32_t height, std::int32_t levels, std::int32_t bits,
                   ScaleTable table);

void QuantizePlanes3(ConstCoefPlane coefficients1, ConstCoefPlane coefficients2,
                     ConstCoefPlane coefficients3, CodePlane codes1, CodePlane codes2,
                     CodePlane codes3, std::uint32_t width, std::uint32_t height,
                     std::int32_t levels, std::int32_t bits1, std::int32_t bits2,
                     std::int32_t bits3, ScaleTable table1, ScaleTable table2,
                     ScaleTable table3);

// coefficient = code * (1 / scale), group by group; a scale of 0 gives 0.
void DequantizePlane(ConstCodePlane codes, CoefPlane coefficients, std::uint32_t width,
                     std::uint32_t height, std::int32_t levels, ConstScaleTable table);

void DequantizePlanes3(ConstCodePlane codes1, ConstCodePlane codes2, ConstCodePlane codes3,
                       CoefPlane coefficients1, CoefPlane coefficients2,
                       CoefPlane coefficients3, std::uint32_t width, std::uint32_t height,
                       std::int32_t levels, ConstScaleTable table1, ConstScaleTable table2,
                       ConstScaleTable table3);

// Zeroes every detail coefficient c with threshold >= |c| and c != 0; the
// approximation is never touched. Returns how many it zeroed (saturating at
// the largest 32-bit count). Negative levels leave no detail to zero.
std::int32_t ThresholdPlane(CoefPlane plane, double threshold, std::uint32_t width,
                            std::uint32_t height, std::int32_t levels);

// The number of zero codes among the first width x height (saturating).
std::int32_t CountZeroCodes(ConstCodePlane codes, std::uint32_t width, std::uint32_t height);

}  // namespace wave

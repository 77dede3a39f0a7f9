// Rows for the tests of the kernels that analyse a pair of rows
// (analysis_rows_test.cpp, analysis_keep_test.cpp): the encoder's kinds of
// samples, and doubles of every kind.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "kernels/encode_kernels.hpp"
#include "simd/kernel_inputs.hpp"
#include "simd/kernel_sets.hpp"

namespace wave::testing {

using RowPair = std::array<std::vector<double>, 2>;  // upper, lower

// The fixture of these tests, for each fast set (kFastSets): skipped where
// the processor lacks the set, and run in the x87's extended precision.
class RowPairKernelTest : public ::testing::TestWithParam<CpuSet> {
 protected:
  void SetUp() override {
    WAVE_SKIP_UNLESS_RUNS(GetParam());
  }
  // The set's table.
  const kernels::EncodeKernels& Kernels() const { return kernels::EncodeKernelsOf(GetParam()); }
  numeric::ScopedExtendedPrecision precision_;
};

// A kind of rows the tests try on every width, by name.
struct RowKind {
  const char* name;
  RowPair (*make)(KernelInputs&, std::size_t);
};

// Every width up to 70 (every tail of 0..7 pairs, odd and even), and long
// rows: 4096, 4097 and an odd width between 1001 and 1999.
std::vector<std::size_t> EveryWidthAndLongRows(KernelInputs& in);

// A double in hexadecimal, for messages.
std::string Hex(double v);

// One channel (Y, U or V, from the reference colour kernel) of a pair of
// rows of 8-bit pixels along gentle gradients with noise and now and then
// an edge.
RowPair ColourRows(KernelInputs& in, std::size_t width);

// Any significand with magnitudes up to 600 and down to 2^-40 of that.
RowPair WideRows(KernelInputs& in, std::size_t width);

// Exact zeros of both signs, repeated values, equal and opposite
// neighbours along the row and across it: sums, differences and details
// that are exactly zero, +0 or -0.
RowPair ZeroSumRows(KernelInputs& in, std::size_t width);

// Both rows one value (or its negation below).
RowPair OneValueRows(KernelInputs& in, std::size_t width);

// Colour samples with doubles of every kind here and there (huge, tiny,
// subnormal, infinite, NaN, and values at 2^-600 and 2^1000, where the row
// method's lane checks draw their lines), alone or both samples of a pair: sums that
// overflow a double, pairs too small for the vector path.
RowPair EdgeRows(KernelInputs& in, std::size_t width);

// 101 colour samples a row with, pair by pair: samples whose sum overflows
// a double but not the x87's range (both rows), an infinity, a NaN (when
// asked for; otherwise another huge pair), a pair of 2^600 and a subnormal;
// and a huge odd last column. (big + big) * k, and that * k, fit a double,
// so the first low value is finite.
RowPair HugeRows(KernelInputs& in, bool withNaN);

// Samples p, q of a row whose row value (p + q) * k, or (p - q) * k for a
// detail, is v: p + q = v / k to 64 bits, whose product with k lies within
// 2^-63 of v, far from any midpoint.
void SamplesFor(double v, bool detail, double& p, double& q);

}  // namespace wave::testing

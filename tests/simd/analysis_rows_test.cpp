// Each fast set's analyseRowPair against the reference, bit for bit (signed
// zeros and NaN payloads included): samples of the encoder's kinds on every
// width up to 70 and on long rows, doubles of every kind, pairs built to
// land next to a rounding midpoint at the row stage, at the column stage
// and among subnormals, and huge samples under the encoder's floating-point
// traps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "common/program_traps.hpp"
#include "simd/kernel_inputs.hpp"
#include "simd/row_pairs.hpp"
#include "kernels/encode_kernels.hpp"
#include "common/extended_testing.hpp"

#if defined(WAVE_SIMD_AVX2)

namespace wave::testing {
namespace {

using numeric::Ext;

constexpr double kSentinel = -98765.4321;
constexpr std::size_t kGuard = 8;  // sentinel slots either side of each output row

class AnalyseRowPairTest : public RowPairKernelTest {};

// A kernel's outputs, with kGuard sentinels before and after each row, and
// the reference's row values (its scratch: both rows analysed along the row).
struct Outputs {
  std::vector<double> low, detail, rowValues;
};

using RowPairKernel = void (*)(const double*, const double*, double*, double*, std::size_t,
                               double*);

Outputs Analyse(RowPairKernel kernel, const RowPair& rows) {
  const std::size_t width = rows[0].size();
  Outputs out{std::vector<double>(width + 2 * kGuard, kSentinel),
              std::vector<double>(width + 2 * kGuard, kSentinel),
              std::vector<double>(2 * width)};
  kernel(rows[0].data(), rows[1].data(), out.low.data() + kGuard, out.detail.data() + kGuard,
         width, out.rowValues.data());
  return out;
}

::testing::AssertionResult SameRowBits(const char* name, const std::vector<double>& want,
                                       const std::vector<double>& got) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (Bits(want[i]) == Bits(got[i])) continue;
    const auto at = static_cast<long>(i) - static_cast<long>(kGuard);
    return ::testing::AssertionFailure()
           << name << "[" << at << "] of " << want.size() - 2 * kGuard << ": reference "
           << Hex(want[i]) << ", kernel " << Hex(got[i]);
  }
  return ::testing::AssertionSuccess();
}

// Both kernels on the rows: every output and every guard slot the same bits.
::testing::AssertionResult MatchesReference(const kernels::EncodeKernels& set,
                                             const RowPair& rows) {
  const Outputs want = Analyse(kernels::AnalyseRowPairReference, rows);
  const Outputs got = Analyse(set.analyseRowPair, rows);
  if (auto r = SameRowBits("low", want.low, got.low); !r) return r;
  return SameRowBits("detail", want.detail, got.detail);
}

// ---- Rows of the encoder's kinds ------------------------------------------

// A coarser level's rows: the reference's low outputs of two pairs of
// colour rows (low values up to about 510, then details).
RowPair CoarserRows(KernelInputs& in, std::size_t width) {
  RowPair rows;
  for (auto& row : rows) {
    const Outputs level = Analyse(kernels::AnalyseRowPairReference, ColourRows(in, width));
    row.assign(level.low.begin() + kGuard, level.low.end() - kGuard);
  }
  return rows;
}

constexpr RowKind kRowKinds[] = {
    {"colour samples", ColourRows}, {"coarser level", CoarserRows},
    {"wide magnitudes", WideRows},  {"zero sums", ZeroSumRows},
    {"one value", OneValueRows},    {"edge values", EdgeRows},
};

// Every width up to 70 (every tail of 0..7 pairs, odd and even) and long
// rows, for each kind of rows; nothing written outside the outputs.
TEST_P(AnalyseRowPairTest, MatchesReferenceOnEveryWidth) {
  KernelInputs in(41);
  const std::vector<std::size_t> widths = EveryWidthAndLongRows(in);
  for (const RowKind& kind : kRowKinds)
    for (int round = 0; round < 4; ++round)
      for (std::size_t width : widths)
        ASSERT_TRUE(MatchesReference(Kernels(), kind.make(in, width)))
            << kind.name << ", width " << width << ", round " << round;
}

// ---- Rows next to rounding midpoints --------------------------------------

// a and b whose sum times k lies `offset` units of 2^-64 (of its value)
// from a midpoint between two doubles of magnitude about `magnitude`. With
// `exact` the sum a + b fits 64 bits, and the reference rounds once to 64
// bits (onto the midpoint, when within half a unit); else b holds the sum's
// bits below a's 53, the reference rounds the sum and then the product, and
// its value may lie up to 2^-63 of it off the exact one, across the
// midpoint.
void PairNearMidpoint(KernelInputs& in, double magnitude, int offset, bool exact, double& a,
                      double& b) {
  double d = magnitude * std::uniform_real_distribution<double>(0.5, 1.0)(in.rng());
  if (in.Below(2)) d = -d;
  using Quad = __float128;
  const Quad mid = static_cast<Quad>(d) + static_cast<Quad>(std::nextafter(d, 2 * d) - d) / 2;
  const Quad sum =
      mid * (1 + static_cast<Quad>(offset) * 0x1p-64) / static_cast<Quad>(numeric::kHaarK);
  if (exact) {
    const Ext sum64 = testing::FromLongDouble(static_cast<long double>(sum));
    a = static_cast<double>(sum64);
    b = static_cast<double>(sum64 - a);
  } else {
    a = static_cast<double>(sum);
    b = static_cast<double>(sum - a);
  }
}

// Whether an extended value lies within `within` units of its last place
// of a midpoint between two doubles (its 11 bits below a double's 53 are
// then 10000000000 give or take `within`).
bool NearMidpoint(Ext v, int within) {
  return std::abs(testing::BitsBelowDouble(v) - 0x400) <= within;
}

// A pair next to a midpoint: built, of a typical magnitude or of any the
// vector path takes (b then far smaller than a), or found among typical
// samples (a and b alike, a + b exact in 64 bits).
void AdversarialPair(KernelInputs& in, double& a, double& b) {
  const int kind = in.Below(3);
  if (kind == 2) {
    std::uniform_real_distribution<double> value(-600.0, 600.0);
    do {
      a = value(in.rng());
      b = value(in.rng());
    } while (!NearMidpoint((Ext(a) + Ext(b)) * Ext(numeric::kHaarK), 3));
    return;
  }
  const double magnitude = in.Below(4) == 0 ? std::ldexp(1.0, in.Below(900) - 400)
                                            : 1.0 + in.Below(600);
  PairNearMidpoint(in, magnitude, in.Below(9) - 4, kind == 0, a, b);
  if (in.Below(2)) std::swap(a, b);
}

// How many of the values differ from the exact value rounded once: the
// reference's double rounding parts from it there, and a kernel that
// rounds once (or trusts a margin too narrow) goes wrong.
int RoundedOnceDiffers(const std::vector<double>& a, const std::vector<double>& b,
                       const std::vector<double>& result, std::size_t count, bool difference) {
  using Quad = __float128;
  int differs = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Quad sum = difference ? Quad(a[i]) - Quad(b[i]) : Quad(a[i]) + Quad(b[i]);
    differs += Bits(static_cast<double>(sum * Quad(numeric::kHaarK))) != Bits(result[i]);
  }
  return differs;
}

constexpr std::size_t kAdversarialWidth = 4096 + 7;

// Every pair along both rows next to a midpoint (of its sum or its
// difference): the row values need the scalar path.
TEST_P(AnalyseRowPairTest, NearMidpointsAtTheRowStageNeedTheFallback) {
  KernelInputs in(42);
  int differs = 0;
  for (int round = 0; round < 40; ++round) {
    RowPair rows{std::vector<double>(kAdversarialWidth), std::vector<double>(kAdversarialWidth)};
    for (auto& row : rows) {
      for (std::size_t x = 0; x + 1 < kAdversarialWidth; x += 2) {
        AdversarialPair(in, row[x], row[x + 1]);
        if (in.Below(2)) row[x + 1] = -row[x + 1];  // the difference's turn
      }
      row.back() = in.Typical();
    }
    ASSERT_TRUE(MatchesReference(Kernels(), rows)) << "round " << round;
    // The data are what they claim: many row values part from one rounding.
    const Outputs want = Analyse(kernels::AnalyseRowPairReference, rows);
    const std::size_t half = kAdversarialWidth / 2;
    for (std::size_t r = 0; r < 2; ++r) {
      std::vector<double> evens(half), odds(half);
      for (std::size_t s = 0; s < half; ++s) {
        evens[s] = rows[r][2 * s];
        odds[s] = rows[r][2 * s + 1];
      }
      const double* values = want.rowValues.data() + r * kAdversarialWidth;
      differs += RoundedOnceDiffers(evens, odds, {values, values + half}, half, false);
      differs += RoundedOnceDiffers(evens, odds, {values + half, values + 2 * half}, half, true);
    }
  }
  EXPECT_GT(differs, 5000);
}

// Row samples whose row values make one of the four column results of each
// lane land next to a midpoint: low and detail of (L0, L1), or of (D0, D1).
TEST_P(AnalyseRowPairTest, NearMidpointsAtTheColumnStageNeedTheFallback) {
  KernelInputs in(43);
  const std::size_t half = kAdversarialWidth / 2;
  int differs = 0;
  for (int round = 0; round < 40; ++round) {
    RowPair rows{std::vector<double>(kAdversarialWidth), std::vector<double>(kAdversarialWidth)};
    for (std::size_t s = 0; s < half; ++s) {
      double first, second;  // the two row values wanted at the target
      AdversarialPair(in, first, second);
      const int target = in.Below(4);  // low[s], detail[s], low[half+s], detail[half+s]
      const bool rowDetails = target >= 2;
      if (target % 2 == 1) second = -second;  // the column difference's turn
      SamplesFor(first, rowDetails, rows[0][2 * s], rows[0][2 * s + 1]);
      SamplesFor(second, rowDetails, rows[1][2 * s], rows[1][2 * s + 1]);
    }
    for (auto& row : rows) row.back() = in.Typical();
    ASSERT_TRUE(MatchesReference(Kernels(), rows)) << "round " << round;
    const Outputs want = Analyse(kernels::AnalyseRowPairReference, rows);
    const auto rowValue = [&](std::size_t r, std::size_t from) {
      const double* values = want.rowValues.data() + r * kAdversarialWidth + from;
      return std::vector<double>(values, values + half);
    };
    const auto result = [&](const std::vector<double>& out, std::size_t from) {
      return std::vector<double>(out.begin() + kGuard + from, out.begin() + kGuard + from + half);
    };
    for (std::size_t from : {std::size_t{0}, half}) {
      differs += RoundedOnceDiffers(rowValue(0, from), rowValue(1, from), result(want.low, from),
                                    half, false);
      differs += RoundedOnceDiffers(rowValue(0, from), rowValue(1, from),
                                    result(want.detail, from), half, true);
    }
  }
  EXPECT_GT(differs, 5000);
}

// ---- Sums too small for the vector path ----------------------------------

// A subnormal sum S = n * 2^-1074 whose product with k = K * 2^-53 lies
// e units of 2^-1127 (0 < |e| <= 2^27) from a midpoint between subnormals
// (an odd multiple of 2^52 units): n K = 2^52 + e modulo 2^53. The
// reference rounds S * k to 64 bits first, whose last place is 2^33 units
// or more here (n >= 2^44), onto the midpoint, and then to the even
// subnormal; rounded once, half of them go the other way.
double SubnormalSumNearMidpoint(KernelInputs& in) {
  const std::uint64_t k = (Bits(numeric::kHaarK) & 0xFFFFFFFFFFFFFull) | 1ull << 52;
  std::uint64_t inverse = k;  // of k modulo 2^64, by Newton's iteration
  for (int i = 0; i < 5; ++i) inverse *= 2 - k * inverse;
  for (;;) {
    const auto e = static_cast<std::int64_t>(in.rng()() % (1u << 28)) - (1 << 27);
    const std::uint64_t n = ((std::uint64_t{1} << 52) + static_cast<std::uint64_t>(e)) *
                            inverse % (std::uint64_t{1} << 53);
    if (e != 0 && n >= std::uint64_t{1} << 44 && n < std::uint64_t{1} << 52)
      return std::ldexp(static_cast<double>(n), -1074);
  }
}

// Pairs whose sums or differences are such subnormals (their larger
// operand tiny, so that the lane check sends them to the scalar path), and
// normal colour samples in the other row.
TEST_P(AnalyseRowPairTest, SubnormalSumsNeedTheScalarPath) {
  KernelInputs in(45);
  constexpr std::size_t kWidth = 512;
  int differs = 0;
  for (int round = 0; round < 20; ++round) {
    RowPair rows = ColourRows(in, kWidth);
    const std::size_t r = round % 2;
    std::vector<double> evens(kWidth / 2), odds(kWidth / 2);
    for (std::size_t s = 0; s < kWidth / 2; ++s) {
      const double sum = SubnormalSumNearMidpoint(in);
      const double part = std::ldexp(static_cast<double>(in.Below(1 << 30)), -1074);
      evens[s] = rows[r][2 * s] = sum - part;  // exact: subnormals add exactly
      odds[s] = rows[r][2 * s + 1] = s % 2 ? -part : part;  // odd lanes: the difference's turn
    }
    ASSERT_TRUE(MatchesReference(Kernels(), rows)) << "round " << round;
    const Outputs want = Analyse(kernels::AnalyseRowPairReference, rows);
    using Quad = __float128;
    for (std::size_t s = 0; s < kWidth / 2; ++s) {
      const bool difference = s % 2 != 0;
      const double value = want.rowValues[r * kWidth + (difference ? kWidth / 2 + s : s)];
      const Quad sum = difference ? Quad(evens[s]) - Quad(odds[s]) : Quad(evens[s]) + Quad(odds[s]);
      differs += Bits(static_cast<double>(sum * Quad(numeric::kHaarK))) != Bits(value);
    }
  }
  EXPECT_GT(differs, 1000);
}

// ---- Floating-point traps --------------------------------------------------

// With the encoder's traps on, samples whose sums overflow a double but not
// the x87's range, infinities and NaNs must trap in neither kernel (the
// reference is run under the traps too, to show the rows are fair).
TEST_P(AnalyseRowPairTest, HugeSamplesTrapNoMoreThanTheReference) {
  KernelInputs in(44);
  const RowPair rows = HugeRows(in, true);
  Outputs want, got;
  WithProgramTraps([&] {
    want = Analyse(kernels::AnalyseRowPairReference, rows);
    got = Analyse(Kernels().analyseRowPair, rows);
  });
  EXPECT_TRUE(SameRowBits("low", want.low, got.low));
  EXPECT_TRUE(SameRowBits("detail", want.detail, got.detail));
  EXPECT_TRUE(std::isfinite(got.low[kGuard]));  // (big + big) * k * k
}

INSTANTIATE_TEST_SUITE_P(Sets, AnalyseRowPairTest, kFastSets, SetParamName());

}  // namespace
}  // namespace wave::testing

#endif  // WAVE_SIMD_AVX2

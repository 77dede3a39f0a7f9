// Each fast set's analyseAndKeepRowPair against the reference: the
// low band bit for bit (signed zeros and NaN payloads included), the kept
// details exactly (places, value bits, counts, order), and the extremes bit
// for bit but for the sign of a zero. Rows of the encoder's kinds and
// doubles of every kind on every width up to 70 and on long rows, at
// thresholds that zero nothing, some or everything; details exactly on the
// threshold and a step either side; the details the screen leaves the least
// room; pairs next to rounding midpoints; and huge samples under the
// encoder's floating-point traps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "common/program_traps.hpp"
#include "quantise/group_kernels.hpp"
#include "simd/kernel_inputs.hpp"
#include "simd/row_pairs.hpp"
#include "kernels/encode_kernels.hpp"
#include "common/extended_testing.hpp"

#if defined(WAVE_SIMD_AVX2)

namespace wave::testing {
namespace {

using numeric::Ext;

constexpr double kSentinel = -98765.4321;
constexpr std::size_t kGuard = 8;  // sentinel slots either side of the low band
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class AnalyseAndKeepTest : public RowPairKernelTest {};

// What a kernel is asked: the threshold, the extremes so far and the
// places of each list's first detail.
struct Call {
  double threshold;
  double lo = quantise::kExtremesLowStart, hi = quantise::kExtremesHighStart;
  std::uint32_t upperFirstAt = 1000, lowerFirstAt = 5000000;
};

// What it gives: the low band with kGuard sentinels either side, the kept
// places and values of both lists, and the extremes.
struct Kept {
  std::vector<double> lowBand;
  std::vector<std::uint32_t> upperAt, lowerAt;
  std::vector<double> upperValue, lowerValue;
  double lo, hi;
};

using Kernel = void (*)(const double*, const double*, std::size_t, double, double*, double&,
                        double&, kernels::KeptRow&, kernels::KeptRow&, double*);

Kept Analyse(Kernel kernel, const RowPair& rows, const Call& call) {
  const std::size_t width = rows[0].size(), half = width / 2;
  Kept out{std::vector<double>(half + 2 * kGuard, kSentinel), {}, {}, {}, {}, call.lo, call.hi};
  // Exactly the room the contract gives: each list's count and 8 more.
  out.upperAt.resize(width - half + 8);
  out.upperValue.resize(width - half + 8);
  out.lowerAt.resize(width + 8);
  out.lowerValue.resize(width + 8);
  std::vector<double> scratch(4 * width + 16, kSentinel);
  kernels::KeptRow upper{call.upperFirstAt, out.upperAt.data(), out.upperValue.data(), 99};
  kernels::KeptRow lower{call.lowerFirstAt, out.lowerAt.data(), out.lowerValue.data(), 99};
  kernel(rows[0].data(), rows[1].data(), width, call.threshold, out.lowBand.data() + kGuard,
         out.lo, out.hi, upper, lower, scratch.data());
  // (A count past the row's shows as one entry too many.)
  out.upperAt.resize(std::min(upper.kept, width - half + 1));
  out.upperValue.resize(out.upperAt.size());
  out.lowerAt.resize(std::min(lower.kept, width + 1));
  out.lowerValue.resize(out.lowerAt.size());
  return out;
}

::testing::AssertionResult SameList(const char* name, const std::vector<std::uint32_t>& wantAt,
                                    const std::vector<double>& wantValue,
                                    const std::vector<std::uint32_t>& gotAt,
                                    const std::vector<double>& gotValue) {
  for (std::size_t i = 0; i < std::min(wantAt.size(), gotAt.size()); ++i) {
    if (wantAt[i] == gotAt[i] && Bits(wantValue[i]) == Bits(gotValue[i])) continue;
    return ::testing::AssertionFailure()
           << name << " list, entry " << i << ": reference " << Hex(wantValue[i]) << " at "
           << wantAt[i] << ", kernel " << Hex(gotValue[i]) << " at " << gotAt[i];
  }
  if (wantAt.size() != gotAt.size())
    return ::testing::AssertionFailure() << name << " list: reference keeps " << wantAt.size()
                                         << ", kernel " << gotAt.size();
  return ::testing::AssertionSuccess();
}

// The same bits, or two zeros.
bool SameExtreme(double want, double got) {
  return Bits(want) == Bits(got) || (want == 0.0 && got == 0.0);
}

::testing::AssertionResult Same(const Kept& want, const Kept& got) {
  for (std::size_t i = 0; i < want.lowBand.size(); ++i) {
    if (Bits(want.lowBand[i]) == Bits(got.lowBand[i])) continue;
    return ::testing::AssertionFailure()
           << "lowBand[" << static_cast<long>(i) - static_cast<long>(kGuard) << "]: reference "
           << Hex(want.lowBand[i]) << ", kernel " << Hex(got.lowBand[i]);
  }
  if (auto r = SameList("upper", want.upperAt, want.upperValue, got.upperAt, got.upperValue); !r)
    return r;
  if (auto r = SameList("lower", want.lowerAt, want.lowerValue, got.lowerAt, got.lowerValue); !r)
    return r;
  if (!SameExtreme(want.lo, got.lo) || !SameExtreme(want.hi, got.hi))
    return ::testing::AssertionFailure()
           << "extremes: reference " << Hex(want.lo) << " .. " << Hex(want.hi) << ", kernel "
           << Hex(got.lo) << " .. " << Hex(got.hi);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult MatchesReference(const kernels::EncodeKernels& set,
                                             const RowPair& rows, const Call& call) {
  return Same(Analyse(kernels::AnalyseAndKeepRowPairReference, rows, call),
              Analyse(set.analyseAndKeepRowPair, rows, call));
}

// The reference's details in the order they are settled (low[half ..
// width), then detail[0 .. width)), and its row values (both rows analysed
// along the row).
struct Details {
  std::vector<double> settled, rowValues;
};

Details ReferenceDetails(const RowPair& rows) {
  const std::size_t width = rows[0].size(), half = width / 2;
  std::vector<double> low(width), detail(width);
  Details d{{}, std::vector<double>(2 * width)};
  kernels::AnalyseRowPairReference(rows[0].data(), rows[1].data(), low.data(), detail.data(),
                                   width, d.rowValues.data());
  d.settled.assign(low.begin() + static_cast<std::ptrdiff_t>(half), low.end());
  d.settled.insert(d.settled.end(), detail.begin(), detail.end());
  return d;
}

// ---- Rows of the encoder's kinds, and others ------------------------------

// A coarser level's rows: the reference's low bands of two pairs of colour
// rows twice as wide.
RowPair CoarserRows(KernelInputs& in, std::size_t width) {
  RowPair rows;
  for (auto& row : rows) {
    const Kept level =
        Analyse(kernels::AnalyseAndKeepRowPairReference, ColourRows(in, 2 * width), Call{20.0});
    row.assign(level.lowBand.begin() + kGuard, level.lowBand.end() - kGuard);
  }
  return rows;
}

constexpr RowKind kRowKinds[] = {
    {"colour samples", ColourRows}, {"coarser level", CoarserRows}, {"wide magnitudes", WideRows},
    {"zero sums", ZeroSumRows},     {"edge values", EdgeRows},
};

// Thresholds the screen takes, from one that zeroes next to nothing to one
// that zeroes everything, and ones it leaves to the exact path: below and
// above its range, none (0, negative, NaN) and infinity (zeroes infinite
// details too).
const double kThresholds[] = {0x1p-900, 0.5, 5.0,  20.0, 39.0, 1000.0, 0x1p900,
                              1e-300,   0.0, -1.0, kNaN, kInf, 0x1p901};

// Every width up to 70 (every tail of 0..7 pairs, odd and even) and long
// rows, for each kind of rows, threshold and start of the extremes.
TEST_P(AnalyseAndKeepTest, MatchesReferenceOnEveryWidth) {
  KernelInputs in(51);
  const std::vector<std::size_t> widths = EveryWidthAndLongRows(in);
  for (const RowKind& kind : kRowKinds) {
    for (std::size_t width : widths) {
      const RowPair rows = kind.make(in, width);
      for (double threshold : kThresholds) {
        Call call{threshold};
        switch (in.Below(4)) {  // the extremes so far
          case 0: break;        // none yet
          case 1: call.lo = 0.0, call.hi = -0.0; break;
          case 2: call.lo = -0.0, call.hi = 0.0; break;
          default: call.lo = -3.0, call.hi = 2.5; break;
        }
        call.upperFirstAt = static_cast<std::uint32_t>(in.Below(1 << 30));
        call.lowerFirstAt = static_cast<std::uint32_t>(in.Below(1 << 30));
        ASSERT_TRUE(MatchesReference(Kernels(), rows, call))
            << kind.name << ", width " << width << ", threshold " << threshold;
      }
    }
  }
}

// ---- Details on the threshold ---------------------------------------------

// Samples from a few small integers: many lanes share each detail value.
// The threshold is a detail's magnitude, or the next double below or
// above: the details equal to it are zeroed, those a step above kept.
TEST_P(AnalyseAndKeepTest, DetailsOnTheThresholdAndAStepEitherSide) {
  KernelInputs in(52);
  int onThreshold = 0, justAbove = 0;
  for (int round = 0; round < 200; ++round) {
    const std::size_t width = 64 + static_cast<std::size_t>(in.Below(40));
    const double scale = in.Below(3) == 0 ? 0.1 : 1.0;  // integers, or details of any bits
    RowPair rows{std::vector<double>(width), std::vector<double>(width)};
    for (auto& row : rows)
      for (double& v : row) v = scale * in.Below(4) * (in.Below(2) ? 1 : -1);
    const Details d = ReferenceDetails(rows);
    const double m = std::fabs(d.settled[static_cast<std::size_t>(in.Below(
        static_cast<int>(d.settled.size())))]);
    if (m == 0.0) continue;
    for (double threshold : {m, std::nextafter(m, 0.0), std::nextafter(m, kInf)}) {
      ASSERT_TRUE(MatchesReference(Kernels(), rows, Call{threshold}))
          << "round " << round << ", threshold " << Hex(threshold);
      for (double v : d.settled) {
        onThreshold += std::fabs(v) == threshold;
        justAbove += std::fabs(v) == std::nextafter(threshold, kInf);
      }
    }
  }
  // The rows are what they claim.
  EXPECT_GT(onThreshold, 2000);
  EXPECT_GT(justAbove, 2000);
}

// ---- Details the screen leaves the least room ------------------------------

// The room the screen leaves a detail d that the reference keeps at the
// threshold t just below |d|: how far the screened value (|L0 - L1| for
// LH, |a0 - b0| + |a1 - b1| for HL and HH, as the kernel rounds them) lies
// above its limit without a margin (t / k, or 2 t), as a share of that
// limit. Where it is negative a screen without margin would zero d; the
// kernel's margin (2^-46) must exceed the most negative room. Negative
// rooms come from the reference's roundings (the row details', the column
// sum's, the store's), the screen's, and 2 k^2 being a little above 1.
struct Tight {
  double room;  // in units of 2^-53
  std::size_t rows;  // which pair of rows
  double threshold;
};

// Each detail's room in the pair of rows `which`.
void Rooms(const RowPair& rows, std::size_t which, std::vector<Tight>& out) {
  const std::size_t width = rows[0].size(), half = width / 2;
  const Details d = ReferenceDetails(rows);
  for (std::size_t s = 0; s < half; ++s) {
    const double l0 = d.rowValues[s], l1 = d.rowValues[width + s];
    const double span = std::fabs(rows[0][2 * s] - rows[0][2 * s + 1]) +
                        std::fabs(rows[1][2 * s] - rows[1][2 * s + 1]);
    // LH is detail[s]; HL is low[half + s] and HH detail[half + s].
    const double lh = d.settled[(width - half) + s];
    const double hl = d.settled[s], hh = d.settled[width + s];
    using Quad = __float128;
    const auto add = [&](double detail, double screened, Quad factor) {
      if (detail == 0.0 || !std::isfinite(detail)) return;
      const double t = std::nextafter(std::fabs(detail), 0.0);
      const Quad limit = Quad(t) * factor;
      const Quad room = (Quad(screened) - limit) / limit * Quad(0x1p53);
      out.push_back({static_cast<double>(room), which, t});
    };
    add(lh, std::fabs(l0 - l1), 1 / Quad(numeric::kHaarK));
    add(std::fabs(hl) > std::fabs(hh) ? hl : hh, span, 2);
  }
}

// Rows whose differences a_r - b_r round down in magnitude by nearly half a
// unit (b_r is a half unit of a_r, less a little, of the other sign), of
// one sign across each lane, with significands near 1 in the upper row: the
// screen's sums come out low and the reference's details as high as the
// roundings allow.
RowPair TightRows(KernelInputs& in, std::size_t width) {
  RowPair rows{std::vector<double>(width), std::vector<double>(width)};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t s = 0; 2 * s + 1 < width; ++s) {
    const double sign = in.Below(2) ? 1.0 : -1.0;
    const int exponent = in.Below(20) - 10;
    for (std::size_t r = 0; r < 2; ++r) {
      const double significand = 1.0 + unit(in.rng()) * (r == 0 ? 0.05 : 1.0);
      const double a = sign * std::ldexp(significand, exponent - (r == 1 ? in.Below(2) : 0));
      const double b = -sign * std::fabs(std::nextafter(a, 2 * a) - a) *
                       (0.5 - unit(in.rng()) * 0x1p-8);
      if (in.Below(2)) {
        rows[r][2 * s] = a;
        rows[r][2 * s + 1] = b;
      } else {  // the same difference
        rows[r][2 * s] = -b;
        rows[r][2 * s + 1] = -a;
      }
    }
  }
  return rows;
}

// Lanes of wide magnitudes (roundings everywhere) and tight ones; the ones
// with the least room run at their thresholds, with the rest of their rows.
TEST_P(AnalyseAndKeepTest, DetailsWithTheLeastRoomAreKept) {
  KernelInputs in(53);
  std::vector<RowPair> rows;
  std::vector<Tight> lanes;
  for (std::size_t i = 0; i < 4000; ++i) {
    rows.push_back(i % 2 ? TightRows(in, 64) : WideRows(in, 64));
    Rooms(rows.back(), i, lanes);
  }
  std::sort(lanes.begin(), lanes.end(),
            [](const Tight& a, const Tight& b) { return a.room < b.room; });
  for (std::size_t i = 0; i < 300; ++i)
    ASSERT_TRUE(MatchesReference(Kernels(), rows[lanes[i].rows], Call{lanes[i].threshold}))
        << "room " << lanes[i].room << " units of 2^-53";
  // The lanes are what they claim: a screen whose margin were a quarter of
  // the bound on the roundings (about 6 units) would let some through.
  EXPECT_LT(lanes[0].room, -2.5);
}

// ---- Rows next to rounding midpoints ---------------------------------------

// a and b whose sum times k lies `offset` units of 2^-64 (of its value)
// from a midpoint between two doubles of magnitude about `magnitude`, the
// sum either exact in 64 bits (the reference rounds onto the midpoint) or
// not (it rounds twice).
void PairNearMidpoint(KernelInputs& in, double magnitude, int offset, bool exact, double& a,
                      double& b) {
  double d = magnitude * std::uniform_real_distribution<double>(0.5, 1.0)(in.rng());
  if (in.Below(2)) d = -d;
  using Quad = __float128;
  const Quad mid = static_cast<Quad>(d) + static_cast<Quad>(std::nextafter(d, 2 * d) - d) / 2;
  const Quad sum =
      mid * (1 + static_cast<Quad>(offset) * Quad(0x1p-64)) / static_cast<Quad>(numeric::kHaarK);
  if (exact) {
    const Ext sum64 = testing::FromLongDouble(static_cast<long double>(sum));
    a = static_cast<double>(sum64);
    b = static_cast<double>(sum64 - a);
  } else {
    a = static_cast<double>(sum);
    b = static_cast<double>(sum - a);
  }
}

// Each lane's row values chosen so that one of its four results (LL, LH,
// HL, HH) lies next to a midpoint, or each row pair's sum or difference
// does: the lanes the row method cannot vouch for, whose low values and
// details the scalar reference redoes, at thresholds that send their
// details to the exact path or screen them all out.
TEST_P(AnalyseAndKeepTest, NearMidpointsMatchTheReference) {
  KernelInputs in(54);
  constexpr std::size_t kWidth = 1024 + 5;
  constexpr std::size_t kHalf = kWidth / 2;
  int differs = 0;
  for (int round = 0; round < 40; ++round) {
    RowPair rows{std::vector<double>(kWidth), std::vector<double>(kWidth)};
    for (std::size_t s = 0; s < kHalf; ++s) {
      double first, second;
      PairNearMidpoint(in, 1.0 + in.Below(600), in.Below(9) - 4, in.Below(2) == 0, first, second);
      if (round % 2 == 0) {  // the row stage
        rows[0][2 * s] = first;
        rows[0][2 * s + 1] = in.Below(2) ? second : -second;
        rows[1][2 * s] = in.Typical();
        rows[1][2 * s + 1] = in.Typical();
        if (in.Below(2)) std::swap(rows[0], rows[1]);
        continue;
      }
      const int target = in.Below(4);  // LL, LH, HL, HH
      if (target % 2 == 1) second = -second;
      SamplesFor(first, target >= 2, rows[0][2 * s], rows[0][2 * s + 1]);
      SamplesFor(second, target >= 2, rows[1][2 * s], rows[1][2 * s + 1]);
    }
    for (auto& row : rows) row.back() = in.Typical();
    for (double threshold : {0.5, 50.0, 0x1p900})
      ASSERT_TRUE(MatchesReference(Kernels(), rows, Call{threshold}))
          << "round " << round << ", threshold " << threshold;
    // The data are what they claim: many low values part from a single
    // rounding of the exact value, which is what the method cannot vouch for.
    const Kept want = Analyse(kernels::AnalyseAndKeepRowPairReference, rows, Call{0.5});
    const Details d = ReferenceDetails(rows);
    using Quad = __float128;
    for (std::size_t s = 0; s < kHalf; ++s) {
      const Quad once = (Quad(d.rowValues[s]) + Quad(d.rowValues[kWidth + s])) *
                        Quad(numeric::kHaarK);
      differs += Bits(static_cast<double>(once)) != Bits(want.lowBand[kGuard + s]);
    }
  }
  EXPECT_GT(differs, 200);
}

// ---- Floating-point traps ---------------------------------------------------

// With the encoder's traps on, samples whose sums overflow a double but not
// the x87's range, and infinities, trap in neither kernel (the reference
// is run under the traps too, to show the rows are fair), at thresholds
// that screen the details and ones that send them to the exact path.
TEST_P(AnalyseAndKeepTest, HugeSamplesTrapNoMoreThanTheReference) {
  KernelInputs in(55);
  // No NaN: the reference's threshold test on one traps.
  const RowPair rows = HugeRows(in, false);
  for (double threshold : {39.0, 1e300, 1e-300}) {
    Kept want, got;
    WithProgramTraps([&] {
      want = Analyse(kernels::AnalyseAndKeepRowPairReference, rows, Call{threshold});
      got = Analyse(Kernels().analyseAndKeepRowPair, rows, Call{threshold});
    });
    EXPECT_TRUE(Same(want, got)) << "threshold " << threshold;
    EXPECT_TRUE(std::isfinite(got.lowBand[kGuard]));  // (big + big) * k * k
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, AnalyseAndKeepTest, kFastSets, SetParamName());

}  // namespace
}  // namespace wave::testing

#endif  // WAVE_SIMD_AVX2

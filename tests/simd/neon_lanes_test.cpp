// The NEON lanes where AArch64 and x86 instructions part: the shared
// kernels were written to MINPD/MAXPD, quiet and signalling compares and
// VFMSUB, and NeonLanes rebuilds those. The kernels' exactness tests see
// only the doubles; here the zero signs and exception flags that the
// kernels' bounds and the programs' traps rely on are checked as well.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "simd/kernel_sets.hpp"

#if defined(WAVE_SIMD_NEON)
#include "kernels/neon/lanes.hpp"
#include "simd/kernel_inputs.hpp"
#endif

namespace wave::testing {
namespace {

#if defined(WAVE_SIMD_NEON)

using L = kernels::NeonLanes;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Operand pairs where the instructions differ: NaN on either side, zeros of
// both signs, equal values, and ordinary ones.
constexpr double kPairs[][2] = {
    {kNaN, 1.0}, {1.0, kNaN},  {kNaN, kNaN}, {0.0, -0.0}, {-0.0, 0.0}, {2.0, 2.0},
    {1.0, 2.0},  {2.0, 1.0},   {-kInf, kNaN}, {kInf, -kInf}, {-3.5, -0.0}, {0x1p-1074, 0.0},
};

// Two lanes holding a and b in either order, read through memory the
// compiler cannot see into (so that nothing is folded at compile time).
L::D Lanes(double first, double second) {
  volatile double values[2] = {first, second};
  const double loaded[2] = {values[0], values[1]};
  return L::Load(loaded);
}
double Lane(L::D v, int lane) {
  double out[2];
  L::Store(out, v);
  return out[lane];
}
bool LaneSet(L::M m, int lane) { return (L::Bits(m) >> lane) & 1u; }
// Results the tests look at only for their flags.
void Keep(L::D v) {
  volatile double sink = Lane(v, 0) + Lane(v, 1);
  (void)sink;
}
void Keep(L::M m) {
  volatile unsigned sink = L::Bits(m);
  (void)sink;
}

// Whether op raises invalid-operation on the lanes (x, y) and (y, x) of a
// pair. The operands are read and the result kept (op keeps it) between
// clearing the flag and testing it, so that the compiler cannot move the
// operation out.
template <typename Op>
bool RaisesInvalid(const double (&pair)[2], Op op) {
  std::feclearexcept(FE_ALL_EXCEPT);
  op(Lanes(pair[0], pair[1]), Lanes(pair[1], pair[0]));
  const bool raised = std::fetestexcept(FE_INVALID) != 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  return raised;
}

TEST(NeonLanes, MinAndMaxGiveTheSecondOperandOnNaNAndOnEqualOperands) {
  for (const auto& p : kPairs) {
    const L::D a = Lanes(p[0], p[1]), b = Lanes(p[1], p[0]);
    for (int lane = 0; lane < 2; ++lane) {
      const double x = p[lane], y = p[1 - lane];
      EXPECT_TRUE(SameBits(Lane(L::Min(a, b), lane), x < y ? x : y)) << x << " " << y;
      EXPECT_TRUE(SameBits(Lane(L::Max(a, b), lane), x > y ? x : y)) << x << " " << y;
    }
    // As MINPD and MAXPD, on a NaN they raise invalid-operation, as the
    // reference's < and > do.
    const bool nan = std::isnan(p[0]) || std::isnan(p[1]);
    EXPECT_EQ(RaisesInvalid(p, [](L::D x, L::D y) { Keep(L::Min(x, y)); }), nan)
        << p[0] << " " << p[1];
    EXPECT_EQ(RaisesInvalid(p, [](L::D x, L::D y) { Keep(L::Max(x, y)); }), nan)
        << p[0] << " " << p[1];
  }
}

TEST(NeonLanes, QuietComparesRaiseNothingAndTheSignallingOneRaisesOnNaN) {
  for (const auto& p : kPairs) {
    const L::D a = Lanes(p[0], p[1]), b = Lanes(p[1], p[0]);
    const L::M equal = L::Equal(a, b), atLeast = L::AtLeast(a, b), above = L::Above(a, b),
               differ = L::AndDiffer(L::AllSet(), a, b), zero = L::AndIsZero(L::AllSet(), a),
               signalling = L::AtLeastSignalling(a, b);
    EXPECT_FALSE(RaisesInvalid(p, [](L::D x, L::D y) {
      Keep(L::Equal(x, y));
      Keep(L::AtLeast(x, y));
      Keep(L::Above(x, y));
      Keep(L::AndDiffer(L::AllSet(), x, y));
      Keep(L::AndIsZero(L::AllSet(), x));
    })) << p[0] << " " << p[1];
    const bool nan = std::isnan(p[0]) || std::isnan(p[1]);
    EXPECT_EQ(RaisesInvalid(p, [](L::D x, L::D y) { Keep(L::AtLeastSignalling(x, y)); }), nan)
        << p[0] << " " << p[1];
    for (int lane = 0; lane < 2; ++lane) {
      const double x = p[lane], y = p[1 - lane];
      EXPECT_EQ(LaneSet(equal, lane), x == y);
      EXPECT_EQ(LaneSet(atLeast, lane), x >= y);
      EXPECT_EQ(LaneSet(above, lane), x > y);
      EXPECT_EQ(LaneSet(differ, lane), x != y);
      EXPECT_EQ(LaneSet(zero, lane), x == 0.0);
      EXPECT_EQ(LaneSet(signalling, lane), x >= y);
    }
  }
}

// The fused forms round once and sign their zeros as VFMADD231PD and its
// kin: an exact zero of a b - c is +0 (c - a b negated would give -0), and
// so is one of c - a b.
TEST(NeonLanes, FusedFormsRoundOnceAndSignZerosAsX86) {
  const L::D a = Lanes(3.0, 1.0 + 0x1p-30), b = Lanes(-2.0, 1.0 - 0x1p-30);
  const L::D c = Lanes(-6.0, 1.0);
  const L::D mulSub = L::MulSub(a, b, c), negMulAdd = L::NegMulAdd(a, b, c);
  const L::D mulAdd = L::MulAdd(a, b, L::Negate(c));
  for (const L::D v : {mulSub, negMulAdd, mulAdd}) EXPECT_TRUE(SameBits(Lane(v, 0), 0.0));
  // (1 + 2^-30)(1 - 2^-30) - 1 = -2^-60 exactly, which a rounded product
  // would lose.
  EXPECT_EQ(Lane(mulSub, 1), -0x1p-60);
  EXPECT_EQ(Lane(negMulAdd, 1), 0x1p-60);
  EXPECT_EQ(Lane(mulAdd, 1), -0x1p-60);
}

#else

TEST(NeonLanes, NotRunHere) { GTEST_SKIP() << NotRunHere(CpuSet::Neon); }

#endif

}  // namespace
}  // namespace wave::testing

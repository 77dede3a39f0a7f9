// KeepRow written once for every vector set (V: the set's lanes): N
// coefficients at a time thresholded in registers, folded into per-lane
// extremes, and the non-zero ones compressed to the front and stored whole
// (the arrays have room for eight more); AVX-512 compresses with its mask
// registers, AVX2 by a table of lane orders, NEON by moving a lone second
// lane first.
//
// The extremes follow ScanExtremesRowAvx2: MINPD/MAXPD keep the running
// value on equal operands and on NaN, as the reference's strict ordered
// comparisons do (raising invalid-operation alike; NEON's Min and Max are
// that compare and a select), and only which zero ends up as an extreme
// can differ. The reference keeps the first zero
// result it meets, unless it started from a zero.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/encode_kernels.hpp"
#include "quantise/group_kernels.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

// The first zero among a row's thresholded results, for a row that has one.
double FirstZeroResult(const double* coefficients, double threshold, bool thresholded) {
  for (;; ++coefficients) {
    const double c = *coefficients;
    if (c == 0.0) return c;
    if (thresholded && threshold >= std::fabs(c)) return 0.0;
  }
}

template <class V, bool Thresholded>
std::size_t Keep(const double* coefficients, std::size_t count, double threshold, double& lo,
                 double& hi, std::uint32_t firstAt, std::uint32_t* at, double* value) {
  constexpr unsigned N = V::kLanes;
  const auto zero = V::Zero();
  const auto t = V::Splat(threshold);
  auto vlo = V::Splat(lo), vhi = V::Splat(hi);
  std::size_t kept = 0;
  std::size_t i = 0;
  for (; i + N <= count; i += N) {
    auto c = V::Load(coefficients + i);
    if constexpr (Thresholded) {
      // threshold >= |c| (ordered, raising invalid-operation on a NaN as the
      // reference does) and c != 0 (quiet).
      const auto zeroed = V::AndDiffer(V::AtLeastSignalling(t, V::Abs(c)), c, zero);
      c = V::Select(zeroed, c, zero);
    }
    vlo = V::Min(c, vlo);
    vhi = V::Max(c, vhi);
    const unsigned keep = V::Bits(V::AndDiffer(V::AllSet(), c, zero));
    if (keep == 0) continue;
    kept += V::CompressStore(keep, c, firstAt + static_cast<std::uint32_t>(i), value + kept,
                             at + kept);
  }
  alignas(64) double los[N], his[N];
  V::Store(los, vlo);
  V::Store(his, vhi);
  double l = lo, h = hi;
  quantise::FoldLaneExtremes(los, his, N, l, h);
  kept += quantise::KeepRow(coefficients + i, count - i, threshold, l, h,
                            firstAt + static_cast<std::uint32_t>(i), at + kept, value + kept);
  if (l == 0.0) l = lo == 0.0 ? lo : FirstZeroResult(coefficients, threshold, Thresholded);
  if (h == 0.0) h = hi == 0.0 ? hi : FirstZeroResult(coefficients, threshold, Thresholded);
  lo = l;
  hi = h;
  return kept;
}

template <class V>
std::size_t KeepRowOn(const double* coefficients, std::size_t count, double threshold, double& lo,
                      double& hi, std::uint32_t firstAt, std::uint32_t* at, double* value) {
  if (threshold > 0)
    return Keep<V, true>(coefficients, count, threshold, lo, hi, firstAt, at, value);
  return Keep<V, false>(coefficients, count, threshold, lo, hi, firstAt, at, value);
}

}  // namespace
}  // namespace wave::kernels

// A thresholded road's step on a pair of rows, written once for every
// vector set (V: the set's lanes): AnalyseRowPairOn's analysis
// (haar_analysis_rows.hpp gives the method, its bounds and its range) with
// KeepRowOn's keeping of the details, where the details, three quarters of
// the outputs, are first bounded in plain double arithmetic. At the
// encoder's thresholds most of them fall below the threshold with room to
// spare, and those are never formed exactly: only the fact that the
// threshold is at least their magnitude matters.
//
// A block is 2N columns of each row, lanes s .. s+N-1, lane s holding the
// samples a_r = row_r[2s], b_r = row_r[2s+1] of the upper (r = 0) and lower
// (r = 1) rows. For each block:
//  - the row low values L0, L1 and LL = (L0 + L1) * k are formed exactly by
//    the method, LL stored; `ok` holds the lanes the method vouches for;
//  - the screen: a lane's LH = (L0 - L1) * k is certainly zeroed when it is
//    in `ok` and |fl(L0 - L1)| < fl(threshold * cL), and its HL and HH,
//    (D0 +- D1) * k of the row details D_r = (a_r - b_r) * k, when its
//    samples entered the arithmetic as they are and
//    fl(|fl(a0 - b0)| + |fl(a1 - b1)|) < fl(threshold * cH), where
//    cL = fl((1 - 2^-46) / k) and cH = 2 (1 - 2^-46);
//  - where a lane of the block may keep an LH (or an HL or HH, or is not in
//    `ok`), the block's N LH (HL and HH) are formed exactly by the method,
//    the lanes it cannot vouch for redone by the scalar reference (their LL
//    too), then thresholded, folded into per-lane extremes and kept with
//    compress stores as KeepRowOn keeps them.
// On the tiled test image at threshold 39 about one block of eight lanes
// in six, and one lane in twenty, takes the exact path.
//
// The bound. Let u = 2^-53 and e = 2^-64, the relative rounding errors of
// a double and of the x87's 64-bit significand, fl() the rounding to double
// and x() to 64 bits. The reference forms D_r = fl(x(x(a_r - b_r) k)) and
// HL's extended value X = x(x(D0 + D1) k), which it stores rounded (HH
// alike, with D0 - D1). The x87's exponent range holds all these values,
// so those roundings are relative, except that a D_r stored below the
// normal doubles may be off by 2^-1075 more, which the margin below covers
// many times over (threshold >= 2^-900). As |D0 +- D1| <= |D0| + |D1|
// (cancellation included),
//     |X| <= k (1+e)^2 (|D0| + |D1|)
//         <= k^2 (1+e)^4 (1+u) (|a0 - b0| + |a1 - b1|).
// The screen's differences and sum are rounded relative to their values
// (an add or subtract whose result is not normal is exact): with E_r =
// fl(a_r - b_r), |a_r - b_r| <= |E_r| / (1 - u), and the sum of |E0| and
// |E1| is at least (|E0| + |E1|) (1 - u). Where it passes the screen,
//     |X| < k^2 (1+e)^4 (1+u)^2 / (1-u)^2 * cH * threshold
//         = (1 - 122.8u) threshold < threshold,
// (2 k^2 = 1 + 1.23u; one (1+u) is the rounding of threshold * cH). So
// the stored HL is at most the threshold (rounding is monotonic), and the
// reference zeroes it (or it is zero). For LH, L0 and L1 being the
// reference's doubles on `ok` lanes, X = x(x(L0 - L1) k) and
//     |X| <= k (1+e)^2 |L0 - L1| <= k (1+e)^2 / (1-u) |fl(L0 - L1)|
//         < k (1+e)^2 (1+u)^2 / (1-u) * (1 - 2^-46) / k * threshold
//         = (1 - 125.5u) threshold.
// The margin 2^-46 = 128u is twenty times what the roundings take (about
// 6u); a wider one would only send more lanes to the exact path. The tests
// compare rounded values strictly below doubles: fl(v) < c gives v < c.
//
// Range. The screen runs for thresholds in [2^-900, 2^900]; for others (and
// a NaN) every detail is formed exactly (AnalyseRowPairOn, then KeepRowOn).
// A lane that passes has differences below 2^902, so no value overflows; a
// difference that overflows is infinite and a NaN sample gives a NaN, and
// neither compares below (on a set that suppresses exceptions; on one that
// does not, such samples never enter). The scalar reference raises what
// it raises.
//
// What is kept. A certainly zeroed detail is a zero result: it keeps no
// place, and the extremes see a zero. The reference's zero result may be -0
// where the exact detail is -0: only the sign of a zero extreme can differ,
// which the table's contract allows. The upper list takes HL lane by lane,
// block by block, then the odd last column's low value; the lower list LH
// likewise, then HH (which waits in `scratch` meanwhile), then the odd
// column's detail: the places in increasing order, as KeepRow over the rows
// appends them. The pairs after the last block (fewer than N) and the odd
// column go through the scalar reference.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/numeric.hpp"
#include "kernels/encode_kernels.hpp"
#include "kernels/vector/haar_analysis_rows.hpp"
#include "kernels/vector/keep_row.hpp"
#include "quantise/group_kernels.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

namespace analysis {

// The thresholds the screen takes.
constexpr double kLeastThreshold = 0x1p-900;
constexpr double kGreatestThreshold = 0x1p900;
// cL and cH.
constexpr double kLowDetailFactor = (1 - 0x1p-46) / numeric::kHaarK;
constexpr double kHighDetailFactor = 2 * (1 - 0x1p-46);

// A list of kept details. The places are written by vector stores and
// memcpy alone: the lower row's last details wait in the caller's scratch
// of doubles.
template <class V>
struct Sink {
  std::uint32_t* at;
  double* value;
  std::size_t kept = 0;

  // The lanes `keep` of c, with places first + lane; writes N values and
  // places.
  void Append(unsigned keep, typename V::D c, std::uint32_t first) {
    kept += V::CompressStore(keep, c, first, value + kept, at + kept);
  }
  void Append(double c, std::uint32_t place) {
    std::memcpy(at + kept, &place, sizeof place);
    value[kept] = c;
    ++kept;
  }
};

// One pair of rows, for a threshold the screen takes.
template <class V>
class ScreenedPair {
  using D = typename V::D;
  using M = typename V::M;
  using R = Rows<V>;
  static constexpr std::size_t N = V::kLanes;

 public:
  ScreenedPair(const double* upper, const double* lower, std::size_t width, double threshold,
               double* lowBand, double lo, double hi, const KeptRow& upperKept,
               const KeptRow& lowerKept, double* scratch)
      : upper_(upper),
        lower_(lower),
        half_(width / 2),
        lowBand_(lowBand),
        threshold_(threshold),
        t_(V::Splat(threshold)),
        lowLimit_(V::Splat(threshold * kLowDetailFactor)),
        highLimit_(V::Splat(threshold * kHighDetailFactor)),
        lo_(V::Splat(lo)),
        hi_(V::Splat(hi)),
        l_(lo),
        h_(hi),
        upperFirst_(upperKept.firstAt),
        lowerFirst_(lowerKept.firstAt),
        upperSink_{upperKept.at, upperKept.value},
        lowerSink_{lowerKept.at, lowerKept.value},
        // HH: half_ values and 8 more, then as many places.
        highSink_{reinterpret_cast<std::uint32_t*>(scratch + half_ + 8), scratch} {}

  // The blocks, then the pairs left.
  void Pairs() {
    const std::size_t vectorEnd = half_ - half_ % N;
    std::size_t s = 0;
    for (; s < vectorEnd; s += N) Block(s);
    for (; s < half_; ++s) {
      const Square q = SquareAt(upper_, lower_, s);
      lowBand_[s] = q.low;
      Keep(q.highLow, upperSink_, upperFirst_ + static_cast<std::uint32_t>(s));
      Keep(q.detail, lowerSink_, lowerFirst_ + static_cast<std::uint32_t>(s));
      Keep(q.highDetail, highSink_, lowerFirst_ + static_cast<std::uint32_t>(half_ + s));
    }
  }

  // The odd last column, the lower list's end, the extremes and counts.
  void Finish(std::size_t width, double& lo, double& hi, KeptRow& upperKept,
              KeptRow& lowerKept) {
    const bool oddColumn = width % 2 != 0;
    double oddLow = 0.0, oddDetail = 0.0;
    if (oddColumn) {
      AnalyseOddColumn(upper_, lower_, oddLow, oddDetail, width);
      Keep(oddLow, upperSink_, upperFirst_ + static_cast<std::uint32_t>(half_));
    }
    std::memcpy(lowerSink_.at + lowerSink_.kept, highSink_.at,
                highSink_.kept * sizeof(std::uint32_t));
    std::memcpy(lowerSink_.value + lowerSink_.kept, highSink_.value,
                highSink_.kept * sizeof(double));
    lowerSink_.kept += highSink_.kept;
    if (oddColumn)
      Keep(oddDetail, lowerSink_, lowerFirst_ + static_cast<std::uint32_t>(width - 1));
    alignas(64) double los[N], his[N];
    V::Store(los, lo_);
    V::Store(his, hi_);
    double l = l_, h = h_;
    quantise::FoldLaneExtremes(los, his, N, l, h);
    if (screenedZero_) {
      if (0.0 < l) l = 0.0;
      if (0.0 > h) h = 0.0;
    }
    lo = l;
    hi = h;
    upperKept.kept = upperSink_.kept;
    lowerKept.kept = lowerSink_.kept;
  }

 private:
  // One value as KeepRow keeps it (the threshold is above zero).
  void Keep(double c, Sink<V>& sink, std::uint32_t place) {
    if (threshold_ >= std::fabs(c) && c != 0.0) c = 0.0;
    if (c < l_) l_ = c;
    if (c > h_) h_ = c;
    if (c != 0.0) sink.Append(c, place);
  }

  // N exact details, places from `first` on, thresholded, folded into the
  // extremes and kept, as KeepRowOn does (quietly: a NaN detail comes from
  // a NaN sample, on which the reference's own threshold test raises
  // invalid-operation).
  void Settle(D c, Sink<V>& sink, std::uint32_t first) {
    const D zero = V::Zero();
    const M zeroed = V::AndDiffer(V::AtLeast(t_, V::Abs(c)), c, zero);
    c = V::Select(zeroed, c, zero);
    lo_ = V::Min(c, lo_);
    hi_ = V::Max(c, hi_);
    const unsigned keep = V::Bits(V::AndDiffer(V::AllSet(), c, zero));
    if (keep != 0) sink.Append(keep, c, first);
  }

  [[gnu::always_inline]] inline void Block(std::size_t s) {
    typename R::Ordered p0 = R::RowAt(upper_, s), p1 = R::RowAt(lower_, s);
    M ok;
    const M entered = R::Enter(p0, p1, ok);
    const D l0 = R::LowOf(p0, c_, ok), l1 = R::LowOf(p1, c_, ok);
    const typename R::Ordered lows = R::Order(l0, l1);
    V::Store(lowBand_ + s, R::LowOf(lows, c_, ok));
    // The screen.
    const unsigned lowZeroed =
        V::Bits(V::AndBelowQuiet(ok, V::Abs(V::SubQuiet(l0, l1)), lowLimit_));
    const D span = V::AddQuiet(V::Abs(V::SubQuiet(p0.a, p0.b)), V::Abs(V::SubQuiet(p1.a, p1.b)));
    const unsigned highZeroed = V::Bits(V::AndBelowQuiet(entered, span, highLimit_));
    if ((lowZeroed & highZeroed) == V::kAllLanes) {
      screenedZero_ = true;
      return;
    }
    // The details of the kinds that may survive, exactly.
    M exact = ok;
    const D zero = V::Zero();
    D lh = zero, hl = zero, hh = zero;
    if (lowZeroed != V::kAllLanes) lh = R::DetailOf(lows, c_, exact);
    if (highZeroed != V::kAllLanes) {
      const typename R::Analysed details =
          R::Analyse(R::Order(R::DetailOf(p0, c_, exact), R::DetailOf(p1, c_, exact)), c_, exact);
      hl = details.low;
      hh = details.detail;
    }
    if (V::Bits(exact) != V::kAllLanes) Redo(s, V::Bits(exact) ^ V::kAllLanes, lh, hl, hh);
    // (A lane outside `ok` is outside lowZeroed: its LH is settled; one
    // outside `entered` is outside highZeroed.)
    if (lowZeroed != V::kAllLanes)
      Settle(lh, lowerSink_, lowerFirst_ + static_cast<std::uint32_t>(s));
    else
      screenedZero_ = true;
    if (highZeroed != V::kAllLanes) {
      Settle(hl, upperSink_, upperFirst_ + static_cast<std::uint32_t>(s));
      Settle(hh, highSink_, lowerFirst_ + static_cast<std::uint32_t>(half_ + s));
    } else {
      screenedZero_ = true;
    }
  }

  // The block's `lanes` by the scalar reference: their low values, and
  // their details into lh, hl and hh.
  [[gnu::noinline]] void Redo(std::size_t s, unsigned lanes, D& lh, D& hl, D& hh) {
    alignas(64) double v[3][N];
    V::Store(v[0], lh);
    V::Store(v[1], hl);
    V::Store(v[2], hh);
    for (; lanes != 0; lanes &= lanes - 1) {
      const auto lane = static_cast<unsigned>(std::countr_zero(lanes));
      const Square q = SquareAt(upper_, lower_, s + lane);
      lowBand_[s + lane] = q.low;
      v[0][lane] = q.detail;
      v[1][lane] = q.highLow;
      v[2][lane] = q.highDetail;
    }
    lh = V::Load(v[0]);
    hl = V::Load(v[1]);
    hh = V::Load(v[2]);
  }

  const double* upper_;
  const double* lower_;
  std::size_t half_;
  double* lowBand_;
  double threshold_;
  typename R::Constants c_;
  D t_, lowLimit_, highLimit_;
  D lo_, hi_;     // the extremes per lane
  double l_, h_;  // the scalar path's extremes
  bool screenedZero_ = false;  // a detail was certainly zeroed
  std::uint32_t upperFirst_, lowerFirst_;
  Sink<V> upperSink_, lowerSink_, highSink_;
};

}  // namespace analysis

template <class V>
void AnalyseAndKeepRowPairOn(const double* upper, const double* lower, std::size_t width,
                             double threshold, double* lowBand, double& lo, double& hi,
                             KeptRow& upperKept, KeptRow& lowerKept, double* scratch) {
  using namespace analysis;
  const std::size_t half = width / 2;
  if (!(threshold >= kLeastThreshold && threshold <= kGreatestThreshold)) {
    double* const low = scratch;
    double* const detail = scratch + width;
    AnalyseRowPairOn<V>(upper, lower, low, detail, width);
    std::memcpy(lowBand, low, half * sizeof(double));
    upperKept.kept = KeepRowOn<V>(low + half, width - half, threshold, lo, hi, upperKept.firstAt,
                                  upperKept.at, upperKept.value);
    lowerKept.kept = KeepRowOn<V>(detail, width, threshold, lo, hi, lowerKept.firstAt,
                                  lowerKept.at, lowerKept.value);
    return;
  }
  ScreenedPair<V> pair(upper, lower, width, threshold, lowBand, lo, hi, upperKept, lowerKept,
                       scratch);
  pair.Pairs();
  pair.Finish(width, lo, hi, upperKept, lowerKept);
}

}  // namespace
}  // namespace wave::kernels

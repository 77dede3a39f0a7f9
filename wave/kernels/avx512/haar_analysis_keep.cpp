// The AVX-512 kernel of a thresholded road's step on a pair of rows:
// AnalyseRowPairAvx512's analysis (haar_analysis_rows.cpp gives the
// method and its bounds) with KeepRowAvx512's keeping of the details, where
// the details, three quarters of the outputs, are first bounded in plain
// double arithmetic. At the encoder's thresholds most of them fall below the
// threshold with room to spare, and those are never formed exactly: only
// the fact that the threshold is at least their magnitude matters.
//
// A block is 16 columns of each row, lanes s .. s+7, lane s holding the
// samples a_r = row_r[2s], b_r = row_r[2s+1] of the upper (r = 0) and lower
// (r = 1) rows. For each block:
//  - the row low values L0, L1 and LL = (L0 + L1) * k are formed exactly by
//    the method, LL stored; `ok` holds the lanes the method vouches for;
//  - the screen: a lane's LH = (L0 - L1) * k is certainly zeroed when it is
//    in `ok` and |fl(L0 - L1)| < fl(threshold * cL), and its HL and HH,
//    (D0 +- D1) * k of the row details D_r = (a_r - b_r) * k, when
//    fl(|fl(a0 - b0)| + |fl(a1 - b1)|) < fl(threshold * cH), where
//    cL = fl((1 - 2^-46) / k) and cH = 2 (1 - 2^-46);
//  - where a lane of the block may keep an LH (or an HL or HH, or is not in
//    `ok`), the block's eight LH (HL and HH) are formed exactly by the
//    method, the lanes it cannot vouch for redone by the scalar reference
//    (their LL too), then thresholded, folded into per-lane extremes and
//    kept with compress stores as KeepRowAvx512 keeps them.
// On the tiled test image at threshold 39 about one block in six, and one
// lane in twenty, takes the exact path.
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
// a NaN) every detail is formed exactly (AnalyseRowPairAvx512, then
// KeepRowAvx512). A lane that passes has differences below 2^902, so no
// value overflows; a difference that overflows is infinite and a NaN sample
// gives a NaN, and neither compares below. All vector arithmetic suppresses
// exceptions; the scalar reference raises what it raises.
//
// What is kept. A certainly zeroed detail is a zero result: it keeps no
// place, and the extremes see a zero. The reference's zero result may be -0
// where the exact detail is -0: only the sign of a zero extreme can differ,
// which the table's contract allows. The upper list takes HL lane by lane,
// block by block, then the odd last column's low value; the lower list LH
// likewise, then HH (which waits in `scratch` meanwhile), then the odd
// column's detail: the places in increasing order, as KeepRow over the rows
// appends them. The pairs after the last block (fewer than eight) and the
// odd column go through the scalar reference.

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/numeric.hpp"
#include "quantise/group_kernels.hpp"
#include "kernels/avx512/analysis_rows.hpp"
#include "kernels/encode_kernels.hpp"

namespace wave::kernels {

namespace {

using namespace analysis_rows;

// The thresholds the screen takes.
constexpr double kLeastThreshold = 0x1p-900;
constexpr double kGreatestThreshold = 0x1p900;
// cL and cH.
constexpr double kLowDetailFactor = (1 - 0x1p-46) / numeric::kHaarK;
constexpr double kHighDetailFactor = 2 * (1 - 0x1p-46);

// Lanes of `in` where a < b.
inline __mmask8 Below(__mmask8 in, __m512d a, __m512d b) {
  return _mm512_mask_cmp_round_pd_mask(in, a, b, _CMP_LT_OQ, _MM_FROUND_NO_EXC);
}

// A pair of lanes a, b, and the operands of larger and smaller magnitude.
struct Ordered {
  __m512d a, b, x, y;
};

inline Ordered Order(__m512d a, __m512d b) {
  return {a, b, _mm512_range_round_pd(a, b, kLargerMagnitude, _MM_FROUND_NO_EXC),
          _mm512_range_round_pd(a, b, kSmallerMagnitude, _MM_FROUND_NO_EXC)};
}

// (a + b) * k as the reference rounds it; clears in `ok` the lanes where it
// may differ.
inline __m512d LowOf(const Ordered& p, const Constants& c, __mmask8& ok) {
  const __m512d sum = Add(p.a, p.b);
  return TimesK(sum, Sub(Sub(sum, p.x), p.y), c, ok);
}

// (a - b) * k likewise: (x - y) * k, negated where x is b.
inline __m512d DetailOf(const Ordered& p, const Constants& c, __mmask8& ok) {
  const __mmask8 bFirst =
      _mm512_cmpneq_epi64_mask(_mm512_castpd_si512(p.x), _mm512_castpd_si512(p.a));
  const __m512d diff = Sub(p.x, p.y);
  const __m512i d = _mm512_castpd_si512(TimesK(diff, Add(Sub(diff, p.x), p.y), c, ok));
  return _mm512_castsi512_pd(_mm512_mask_xor_epi64(d, bFirst, d, c.sign));
}

// A list of kept details. The places are written by vector stores and
// memcpy alone: the lower row's last details wait in the caller's scratch
// of doubles.
struct Sink {
  std::uint32_t* at;
  double* value;
  std::size_t kept = 0;

  // The lanes `keep` of c, with places first + lane (`lanes`: 0 .. 7 in
  // the low 32-bit lanes); writes eight values and places.
  void Append(__mmask8 keep, __m512d c, std::uint32_t first, __m512i lanes) {
    _mm512_storeu_pd(value + kept, _mm512_maskz_compress_pd(keep, c));
    const __m512i places = _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(first)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + kept),
                        _mm512_maskz_extracti32x8_epi32(
                            0xFF, _mm512_maskz_compress_epi32(keep, places), 0));
    kept += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(keep)));
  }
  void Append(double c, std::uint32_t place) {
    std::memcpy(at + kept, &place, sizeof place);
    value[kept] = c;
    ++kept;
  }
};

// One pair of rows, for a threshold the screen takes.
class ScreenedPair {
 public:
  ScreenedPair(const double* upper, const double* lower, std::size_t width, double threshold,
               double* lowBand, double lo, double hi, const KeptRow& upperKept,
               const KeptRow& lowerKept, double* scratch)
      : upper_(upper),
        lower_(lower),
        half_(width / 2),
        lowBand_(lowBand),
        threshold_(threshold),
        t_(_mm512_set1_pd(threshold)),
        lowLimit_(_mm512_set1_pd(threshold * kLowDetailFactor)),
        highLimit_(_mm512_set1_pd(threshold * kHighDetailFactor)),
        lo_(_mm512_set1_pd(lo)),
        hi_(_mm512_set1_pd(hi)),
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
    const std::size_t vectorEnd = half_ - half_ % 8;
    std::size_t s = 0;
    for (; s < vectorEnd; s += 8) Block(s);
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
    double oddDetail = 0.0;
    if (oddColumn) {  // it passes the row stage unchanged
      const Ext k = numeric::kHaarK;
      const Ext a = upper_[width - 1], b = lower_[width - 1];
      Keep(numeric::Store((a + b) * k), upperSink_,
           upperFirst_ + static_cast<std::uint32_t>(half_));
      oddDetail = numeric::Store((a - b) * k);
    }
    std::memcpy(lowerSink_.at + lowerSink_.kept, highSink_.at,
                highSink_.kept * sizeof(std::uint32_t));
    std::memcpy(lowerSink_.value + lowerSink_.kept, highSink_.value,
                highSink_.kept * sizeof(double));
    lowerSink_.kept += highSink_.kept;
    if (oddColumn)
      Keep(oddDetail, lowerSink_, lowerFirst_ + static_cast<std::uint32_t>(width - 1));
    alignas(64) double los[8], his[8];
    _mm512_store_pd(los, lo_);
    _mm512_store_pd(his, hi_);
    double l = l_, h = h_;
    quantise::FoldLaneExtremes(los, his, 8, l, h);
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
  void Keep(double c, Sink& sink, std::uint32_t place) {
    if (threshold_ >= std::fabs(c) && c != 0.0) c = 0.0;
    if (c < l_) l_ = c;
    if (c > h_) h_ = c;
    if (c != 0.0) sink.Append(c, place);
  }

  // Eight exact details, places from `first` on, thresholded, folded into
  // the extremes and kept, as KeepRowAvx512 does.
  void Settle(__m512d c, Sink& sink, std::uint32_t first) {
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 zeroed =
        _mm512_cmp_round_pd_mask(t_, _mm512_abs_pd(c), _CMP_GE_OQ, _MM_FROUND_NO_EXC) &
        _mm512_cmp_round_pd_mask(c, zero, _CMP_NEQ_UQ, _MM_FROUND_NO_EXC);
    c = _mm512_mask_mov_pd(c, zeroed, zero);
    lo_ = _mm512_maskz_min_round_pd(0xFF, c, lo_, _MM_FROUND_NO_EXC);
    hi_ = _mm512_maskz_max_round_pd(0xFF, c, hi_, _MM_FROUND_NO_EXC);
    const __mmask8 keep = _mm512_cmp_round_pd_mask(c, zero, _CMP_NEQ_UQ, _MM_FROUND_NO_EXC);
    if (keep != 0) sink.Append(keep, c, first, lanes_);
  }

  [[gnu::always_inline]] inline void Block(std::size_t s) {
    const __m512d u0 = _mm512_loadu_pd(upper_ + 2 * s), u1 = _mm512_loadu_pd(upper_ + 2 * s + 8);
    const __m512d v0 = _mm512_loadu_pd(lower_ + 2 * s), v1 = _mm512_loadu_pd(lower_ + 2 * s + 8);
    const Ordered p0 = Order(_mm512_permutex2var_pd(u0, c_.evens, u1),
                             _mm512_permutex2var_pd(u0, c_.odds, u1));
    const Ordered p1 = Order(_mm512_permutex2var_pd(v0, c_.evens, v1),
                             _mm512_permutex2var_pd(v0, c_.odds, v1));
    __mmask8 ok = 0xFF;
    const __m512d l0 = LowOf(p0, c_, ok), l1 = LowOf(p1, c_, ok);
    ok = KeepNotTiny(ok, p0.x, p1.x, c_);
    const Ordered lows = Order(l0, l1);
    _mm512_storeu_pd(lowBand_ + s, LowOf(lows, c_, ok));
    // The screen.
    const __mmask8 lowZeroed = Below(ok, _mm512_abs_pd(Sub(l0, l1)), lowLimit_);
    const __m512d span = Add(_mm512_abs_pd(Sub(p0.a, p0.b)), _mm512_abs_pd(Sub(p1.a, p1.b)));
    const __mmask8 highZeroed = Below(0xFF, span, highLimit_);
    if ((lowZeroed & highZeroed) == 0xFF) {
      screenedZero_ = true;
      return;
    }
    // The details of the kinds that may survive, exactly.
    __mmask8 exact = ok;
    const __m512d zero = _mm512_setzero_pd();
    __m512d lh = zero, hl = zero, hh = zero;
    if (lowZeroed != 0xFF) lh = DetailOf(lows, c_, exact);
    if (highZeroed != 0xFF) {
      const Analysed details =
          Analyse(DetailOf(p0, c_, exact), DetailOf(p1, c_, exact), c_, exact);
      hl = details.low;
      hh = details.detail;
    }
    if (exact != 0xFF) Redo(s, static_cast<__mmask8>(~exact), lh, hl, hh);
    // (A lane outside `ok` is outside lowZeroed: its LH is settled.)
    if (lowZeroed != 0xFF)
      Settle(lh, lowerSink_, lowerFirst_ + static_cast<std::uint32_t>(s));
    else
      screenedZero_ = true;
    if (highZeroed != 0xFF) {
      Settle(hl, upperSink_, upperFirst_ + static_cast<std::uint32_t>(s));
      Settle(hh, highSink_, lowerFirst_ + static_cast<std::uint32_t>(half_ + s));
    } else {
      screenedZero_ = true;
    }
  }

  // The block's `lanes` by the scalar reference: their low values, and
  // their details into lh, hl and hh.
  [[gnu::noinline]] void Redo(std::size_t s, unsigned lanes, __m512d& lh, __m512d& hl,
                              __m512d& hh) {
    alignas(64) double v[3][8];
    _mm512_store_pd(v[0], lh);
    _mm512_store_pd(v[1], hl);
    _mm512_store_pd(v[2], hh);
    for (; lanes != 0; lanes &= lanes - 1) {
      const auto lane = static_cast<unsigned>(std::countr_zero(lanes));
      const Square q = SquareAt(upper_, lower_, s + lane);
      lowBand_[s + lane] = q.low;
      v[0][lane] = q.detail;
      v[1][lane] = q.highLow;
      v[2][lane] = q.highDetail;
    }
    lh = _mm512_load_pd(v[0]);
    hl = _mm512_load_pd(v[1]);
    hh = _mm512_load_pd(v[2]);
  }

  const double* upper_;
  const double* lower_;
  std::size_t half_;
  double* lowBand_;
  double threshold_;
  Constants c_;
  __m512d t_, lowLimit_, highLimit_;
  __m512d lo_, hi_;  // the extremes per lane
  __m512i lanes_ = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  double l_, h_;  // the scalar path's extremes
  bool screenedZero_ = false;  // a detail was certainly zeroed
  std::uint32_t upperFirst_, lowerFirst_;
  Sink upperSink_, lowerSink_, highSink_;
};

}  // namespace

void AnalyseAndKeepRowPairAvx512(const double* upper, const double* lower, std::size_t width,
                                 double threshold, double* lowBand, double& lo, double& hi,
                                 KeptRow& upperKept, KeptRow& lowerKept, double* scratch) {
  const std::size_t half = width / 2;
  if (!(threshold >= kLeastThreshold && threshold <= kGreatestThreshold)) {
    double* const low = scratch;
    double* const detail = scratch + width;
    AnalyseRowPairAvx512(upper, lower, low, detail, width, scratch + 2 * width);
    std::memcpy(lowBand, low, half * sizeof(double));
    upperKept.kept = KeepRowAvx512(low + half, width - half, threshold, lo, hi, upperKept.firstAt,
                                   upperKept.at, upperKept.value);
    lowerKept.kept = KeepRowAvx512(detail, width, threshold, lo, hi, lowerKept.firstAt,
                                   lowerKept.at, lowerKept.value);
    return;
  }
  ScreenedPair pair(upper, lower, width, threshold, lowBand, lo, hi, upperKept, lowerKept,
                    scratch);
  pair.Pairs();
  pair.Finish(width, lo, hi, upperKept, lowerKept);
}

}  // namespace wave::kernels

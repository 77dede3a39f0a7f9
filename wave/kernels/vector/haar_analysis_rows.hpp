// Step 0's work on a pair of rows, written once for every vector set (V:
// the set's lanes): both rows along the row, then the pair across the
// columns, in registers, the same doubles bit for bit as
// AnalyseRowPairReference.
//
// A block is 2N columns of each row, which give output columns s .. s+N-1
// (low values) and half+s .. half+s+N-1 (details). Even and odd samples are
// taken apart; each row gives its low values L and details D along the
// row; then low[s] and detail[s] come from the pair (L0, L1), low[half+s]
// and detail[half+s] from (D0, D1), the lower row's values subtracted.
// Several blocks go at once, stage by stage, so that the long chains of one
// overlap the others'.
//
// The method. Each of these four analyses (of a pair a, b into
// (a + b) * k and (a - b) * k) orders the pair by magnitude (x the larger,
// y the other), forms the exact sum or difference S = s + t by FastTwoSum,
// and rounds the product X = S * k at X + m and X - m by FMAs; where the
// two agree, that double is the stored result. The reference rounds S and
// then the product to 64 bits, which moves X by at most
// 2^-63 (1 + 2^-65) |X|; the FMAs' own error is below 2^-104 |X| (that of
// the rounded t * k + m, whose product the FMA keeps exact). So a margin
// m = 2^-63 (1 + 2^-32) |s| k (rounded, and |s| is |S| to 2^-53) covers
// both, and a lane is redone by the scalar reference only where X lies
// within it of a midpoint between doubles at either stage: about one lane
// in a hundred on random samples. The lanes to redo are noted as the blocks
// go, and redone after every 32 blocks, each from its four samples, the row
// values rounded and stored as the reference stores them.
//
// Exact zeros keep the reference's sign: the negated error -t of an exact
// zero sum is +0, so t * k enters the FMA as (-t) * (-k) = -0, which leaves
// the sign of s * k. Where the larger operand is b, the difference is taken
// as b - a and its result negated (exact: rounding to nearest is
// symmetric).
//
// Range. The bounds above need every sum, product, margin and result to be
// zero or a normal double:
//  - above, no sum may overflow. Products cannot (|X| < |s|), so where no
//    sum does, the method holds at any magnitude;
//  - below, the larger operand x of each row pair must be zero or of
//    magnitude at least 2^-600. Then a nonzero row sum or difference is of
//    magnitude at least 2^-654: at least |x|/2 where the other operand y is
//    below |x|/2, else a multiple of the last place of y >= 2^-601. Its row
//    value is at least 2^-655 in magnitude, and a nonzero column sum, a
//    multiple of the last place of such values, at least 2^-707. So every
//    sum, product, margin (at least 2^-707 * 2^-63 * k) and result is zero
//    or a normal double; t may be tiny or subnormal (y may be), but the FMA
//    forms t * k exactly.
// A set whose arithmetic suppresses exceptions instruction by instruction
// (V::kSuppressesExceptions: AVX-512's SAE) lets samples of any kind into
// its lanes: a NaN sample makes the row sum a + b (taken from a and b, not
// from the ordered pair, from which the set's ordering may drop a quiet
// NaN) a NaN, and an infinite one, or a sum that overflows, makes the
// FastTwoSum's error or the margin NaN, so the two roundings compare
// unequal; only the tiny side needs a lane check. A set without (AVX2)
// must keep such samples out of its arithmetic, which would raise
// overflow or invalid-operation where the reference may not: before any
// arithmetic, a lane whose larger operand of either row is above 2^1000
// (sums then stay below 2^1001), infinite, NaN, or nonzero below 2^-600
// has its four samples replaced by zeros and is redone by the reference.
// Either way a lane the vector path keeps is one where the reference
// raises none of invalid, division by zero and overflow; a redone lane
// raises what the reference raises. The remaining pairs (fewer than N), and
// the last column of an odd width, take the scalar path too.
#pragma once

#include <algorithm>
#include <cstddef>

#include "common/numeric.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

namespace analysis {

using numeric::Ext;

// c of the margin m = |s| * c.
constexpr double kMarginFactor = numeric::kHaarK * 0x1p-63 * (1 + 0x1p-32);
// The larger operand of a row pair the method takes: zero, or from 2^-600
// to 2^1000 in magnitude (the upper bound for sets that cannot suppress
// exceptions).
constexpr double kSmallest = 0x1p-600;
constexpr double kLargest = 0x1p1000;

// The reference for lane s of a block: the four samples at columns 2s and
// 2s+1 of both rows, analysed along the rows (each value stored as a
// double), then across: the values of columns s (low, detail) and half + s
// (low, detail).
struct Square {
  double low, detail, highLow, highDetail;
};

inline Square SquareAt(const double* upper, const double* lower, std::size_t s) {
  const Ext k = numeric::kHaarK;
  const Ext a0 = upper[2 * s], b0 = upper[2 * s + 1];
  const Ext a1 = lower[2 * s], b1 = lower[2 * s + 1];
  const Ext low0 = numeric::Store((a0 + b0) * k), detail0 = numeric::Store((a0 - b0) * k);
  const Ext low1 = numeric::Store((a1 + b1) * k), detail1 = numeric::Store((a1 - b1) * k);
  return {numeric::Store((low0 + low1) * k), numeric::Store((low0 - low1) * k),
          numeric::Store((detail0 + detail1) * k), numeric::Store((detail0 - detail1) * k)};
}

// The same, into the outputs.
inline void AnalyseSquare(const double* upper, const double* lower, double* low, double* detail,
                          std::size_t half, std::size_t s) {
  const Square q = SquareAt(upper, lower, s);
  low[s] = q.low;
  detail[s] = q.detail;
  low[half + s] = q.highLow;
  detail[half + s] = q.highDetail;
}

// The last column of an odd width passes the row stage unchanged.
inline void AnalyseOddColumn(const double* upper, const double* lower, double& low,
                             double& detail, std::size_t width) {
  const Ext k = numeric::kHaarK;
  const Ext a = upper[width - 1], b = lower[width - 1];
  low = numeric::Store((a + b) * k);
  detail = numeric::Store((a - b) * k);
}

template <class V>
struct Rows {
  using D = typename V::D;
  using M = typename V::M;

  // The constants of the vector path, made once.
  struct Constants {
    D k = V::Splat(numeric::kHaarK);
    D negK = V::Splat(-numeric::kHaarK);
    D margin = V::Splat(kMarginFactor);
  };

  // A pair of lanes a, b, and the operands of larger and smaller magnitude.
  struct Ordered {
    D a, b, x, y;
  };

  static Ordered Order(D a, D b) {
    Ordered p{a, b, a, b};
    V::ByMagnitude(a, b, p.x, p.y);
    return p;
  }

  // The rounding of (s + t) * k given -t; clears in `ok` the lanes where it
  // may differ from the reference's.
  static D TimesK(D s, D negT, const Constants& c, M& ok) {
    const D m = V::MulQuiet(s, c.margin);
    const D up = V::MulAddQuiet(s, c.k, V::MulAddQuiet(negT, c.negK, m));
    const D down = V::MulAddQuiet(s, c.k, V::MulSubQuiet(negT, c.negK, m));
    ok = V::AndEqualQuiet(ok, up, down);
    return up;
  }

  // (a + b) * k as the reference rounds it; the sum taken as a + b passes
  // a NaN on.
  static D LowOf(const Ordered& p, const Constants& c, M& ok) {
    const D sum = V::AddQuiet(p.a, p.b);
    return TimesK(sum, V::SubQuiet(V::SubQuiet(sum, p.x), p.y), c, ok);
  }

  // (a - b) * k likewise: (x - y) * k, negated where x is b.
  static D DetailOf(const Ordered& p, const Constants& c, M& ok) {
    const D diff = V::SubQuiet(p.x, p.y);
    const D d = TimesK(diff, V::AddQuiet(V::SubQuiet(diff, p.x), p.y), c, ok);
    return V::NegateWhere(V::DifferentBits(p.x, p.a), d);
  }

  // Where the block's row pairs p0 and p1 may enter the arithmetic: sets
  // `ok` to the lanes the method's range covers, and gives the lanes whose
  // samples entered as they are (the others are zeros now, redone later).
  static M Enter(Ordered& p0, Ordered& p1, M& ok) {
    if constexpr (V::kSuppressesExceptions) {
      ok = V::ZeroOrAtLeast(p0.x, p1.x, kSmallest);
      return V::AllSet();
    } else {
      const M in = V::ZeroOrWithin(p0.x, p1.x, kSmallest, kLargest);
      if (V::Bits(in) != V::kAllLanes) [[unlikely]] {
        const D zero = V::Zero();
        for (Ordered* p : {&p0, &p1}) {
          p->a = V::Select(in, zero, p->a);
          p->b = V::Select(in, zero, p->b);
          p->x = V::Select(in, zero, p->x);
          p->y = V::Select(in, zero, p->y);
        }
      }
      ok = in;
      return in;
    }
  }

  // The even and odd samples of a row's block at s, ordered.
  static Ordered RowAt(const double* row, std::size_t s) {
    D evens, odds;
    V::LoadEvensOdds(row + 2 * s, evens, odds);
    return Order(evens, odds);
  }

  struct Analysed {
    D low, detail;
  };

  static Analysed Analyse(const Ordered& p, const Constants& c, M& ok) {
    return {LowOf(p, c, ok), DetailOf(p, c, ok)};
  }
};

// Blocks analysed at once (as many as the set's registers hold), and
// between two rounds of redoing lanes.
template <class V>
constexpr int kBlocksAtOnce = V::kLanes >= 8 ? 4 : 2;
constexpr std::size_t kBlocksPerRound = 32;

// The noted blocks' lanes to redo: first lane * 256 + the lanes' bits.
class Notes {
 public:
  // Without a branch: most blocks have no lane to redo.
  void Add(std::size_t s, unsigned lanes) {
    notes_[count_] = s << 8 | lanes;
    count_ += lanes != 0;
  }
  // Redoes the noted lanes with the scalar reference, and forgets them.
  [[gnu::noinline]] void Redo(const double* upper, const double* lower, double* low,
                              double* detail, std::size_t half) {
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t s = notes_[i] >> 8;
      for (unsigned lanes = notes_[i] & 0xFF; lanes != 0; lanes &= lanes - 1)
        AnalyseSquare(upper, lower, low, detail, half,
                      s + static_cast<unsigned>(__builtin_ctz(lanes)));
    }
    count_ = 0;
  }

 private:
  std::size_t notes_[kBlocksPerRound];
  std::size_t count_ = 0;
};

// Nb blocks from s on, stage by stage; `redo` gets each block's lanes that
// the scalar reference must redo.
template <class V, int Nb>
[[gnu::always_inline]] inline void AnalyseBlocks(const double* upper, const double* lower,
                                                 double* low, double* detail, std::size_t half,
                                                 std::size_t s,
                                                 const typename Rows<V>::Constants& c,
                                                 unsigned* redo) {
  using R = Rows<V>;
  constexpr std::size_t N = V::kLanes;
  typename V::M ok[Nb];
  typename R::Ordered p0[Nb], p1[Nb];
  typename R::Analysed row0[Nb], row1[Nb], lows[Nb], details[Nb];
  for (int i = 0; i < Nb; ++i) {
    p0[i] = R::RowAt(upper, s + N * i);
    p1[i] = R::RowAt(lower, s + N * i);
    R::Enter(p0[i], p1[i], ok[i]);
  }
  for (int i = 0; i < Nb; ++i) row0[i] = R::Analyse(p0[i], c, ok[i]);
  for (int i = 0; i < Nb; ++i) row1[i] = R::Analyse(p1[i], c, ok[i]);
  for (int i = 0; i < Nb; ++i) lows[i] = R::Analyse(R::Order(row0[i].low, row1[i].low), c, ok[i]);
  for (int i = 0; i < Nb; ++i)
    details[i] = R::Analyse(R::Order(row0[i].detail, row1[i].detail), c, ok[i]);
  for (int i = 0; i < Nb; ++i) {
    const std::size_t at = s + N * i;
    V::Store(low + at, lows[i].low);
    V::Store(detail + at, lows[i].detail);
    V::Store(low + half + at, details[i].low);
    V::Store(detail + half + at, details[i].detail);
    redo[i] = V::Bits(ok[i]) ^ V::kAllLanes;
  }
}

}  // namespace analysis

template <class V>
void AnalyseRowPairOn(const double* upper, const double* lower, double* low, double* detail,
                      std::size_t width) {
  using namespace analysis;
  constexpr std::size_t N = V::kLanes;
  const std::size_t half = width / 2;
  const std::size_t vectorEnd = half - half % N;
  const typename Rows<V>::Constants c;
  Notes notes;
  std::size_t s = 0;
  while (s < vectorEnd) {
    const std::size_t roundEnd = std::min(vectorEnd, s + N * kBlocksPerRound);
    constexpr int Nb = kBlocksAtOnce<V>;
    unsigned redo[Nb];
    for (; s + N * Nb <= roundEnd; s += N * Nb) {
      AnalyseBlocks<V, Nb>(upper, lower, low, detail, half, s, c, redo);
      for (int i = 0; i < Nb; ++i) notes.Add(s + N * i, redo[i]);
    }
    for (; s < roundEnd; s += N) {
      AnalyseBlocks<V, 1>(upper, lower, low, detail, half, s, c, redo);
      notes.Add(s, redo[0]);
    }
    notes.Redo(upper, lower, low, detail, half);
  }
  for (; s < half; ++s) AnalyseSquare(upper, lower, low, detail, half, s);
  if (width % 2 != 0) AnalyseOddColumn(upper, lower, low[width - 1], detail[width - 1], width);
}

}  // namespace
}  // namespace wave::kernels

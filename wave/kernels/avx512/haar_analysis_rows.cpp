// The AVX-512 kernel of step 0's work on a pair of rows: both rows along
// the row, then the pair across the columns, in registers, the same doubles
// bit for bit as AnalyseRowPairReference.
//
// A block is 16 columns of each row, which give output columns s .. s+7
// (low values) and half+s .. half+s+7 (details). Even and odd samples are
// permuted apart; each row gives its low values L and details D along the
// row; then low[s] and detail[s] come from the pair (L0, L1), low[half+s]
// and detail[half+s] from (D0, D1), the lower row's values subtracted.
// Four blocks go at once, stage by stage, so that the long chains of one
// overlap the others'.
//
// Each of these four analyses (of a pair a, b into (a + b) * k and
// (a - b) * k) is haar_analysis.cpp's method: the pair ordered by
// magnitude (vrangepd), the exact sum or difference S = s + t by
// FastTwoSum, and the product X = S * k rounded at X + m and X - m by FMAs;
// where the two agree, that double is the stored result. The reference
// rounds S and then the product to 64 bits, which moves X by at most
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
// Range. Every vector operation suppresses floating-point exceptions (SAE),
// so samples of any kind may enter; the lanes whose results could be wrong
// are redone:
//  - a NaN sample makes the row sum a + b (taken from a and b, not from the
//    ordered pair, where vrangepd drops a quiet NaN) a NaN, and an infinite
//    one, or a sum that overflows, makes the FastTwoSum's error or the
//    margin NaN: the two roundings then compare unequal. Products cannot
//    overflow (|X| < |s|), so where no sum does, the method holds at any
//    magnitude;
//  - below, the larger operand x of each row pair must be zero or of
//    magnitude at least 2^-600 (a lane check). Then a nonzero row sum or
//    difference is of magnitude at least 2^-654: at least |x|/2 where the
//    other operand y is below |x|/2, else a multiple of the last place of
//    y >= 2^-601. Its row value is at least 2^-655 in magnitude, and a
//    nonzero column sum, a multiple of the last place of such values, at
//    least 2^-707. So every sum, product, margin (at least
//    2^-707 * 2^-63 * k) and result is zero or a normal double, and the
//    error bounds above hold; t may be tiny or subnormal (y may be), but
//    the FMA forms t * k exactly.
// A lane the vector path keeps is one where the reference raises none of
// invalid, division by zero and overflow either; a redone lane raises what
// the reference raises. The remaining pairs (fewer than 8), and the last
// column of an odd width, take the scalar path too.

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"
#include "kernels/avx512/analysis_rows.hpp"
#include "kernels/encode_kernels.hpp"

namespace wave::kernels {

namespace {

using namespace analysis_rows;

// Blocks analysed at once, and between two rounds of redoing lanes.
constexpr int kBlocksAtOnce = 4;
constexpr std::size_t kBlocksPerRound = 32;

// N blocks from s on, stage by stage; `redo` gets each block's lanes that
// the scalar reference must redo.
template <int N>
[[gnu::always_inline]] inline void AnalyseBlocks(const double* upper, const double* lower,
                                                 double* low, double* detail, std::size_t half,
                                                 std::size_t s, const Constants& c,
                                                 unsigned* redo) {
  __mmask8 ok[N];
  Analysed row0[N], row1[N], lows[N], details[N];
  for (int i = 0; i < N; ++i) {
    ok[i] = 0xFF;
    row0[i] = AnalyseRow(upper, s + 8 * i, c, ok[i]);
  }
  for (int i = 0; i < N; ++i) row1[i] = AnalyseRow(lower, s + 8 * i, c, ok[i]);
  for (int i = 0; i < N; ++i) ok[i] = KeepNotTiny(ok[i], row0[i].larger, row1[i].larger, c);
  for (int i = 0; i < N; ++i) lows[i] = Analyse(row0[i].low, row1[i].low, c, ok[i]);
  for (int i = 0; i < N; ++i) details[i] = Analyse(row0[i].detail, row1[i].detail, c, ok[i]);
  for (int i = 0; i < N; ++i) {
    const std::size_t at = s + 8 * i;
    _mm512_storeu_pd(low + at, lows[i].low);
    _mm512_storeu_pd(detail + at, lows[i].detail);
    _mm512_storeu_pd(low + half + at, details[i].low);
    _mm512_storeu_pd(detail + half + at, details[i].detail);
    redo[i] = static_cast<__mmask8>(~ok[i]);
  }
}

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

}  // namespace

void AnalyseRowPairAvx512(const double* upper, const double* lower, double* low, double* detail,
                          std::size_t width, double* /*scratch*/) {
  const std::size_t half = width / 2;
  const std::size_t vectorEnd = half - half % 8;
  const Constants c;
  Notes notes;
  std::size_t s = 0;
  while (s < vectorEnd) {
    const std::size_t roundEnd = std::min(vectorEnd, s + 8 * kBlocksPerRound);
    unsigned redo[kBlocksAtOnce];
    for (; s + 8 * kBlocksAtOnce <= roundEnd; s += 8 * kBlocksAtOnce) {
      AnalyseBlocks<kBlocksAtOnce>(upper, lower, low, detail, half, s, c, redo);
      for (int i = 0; i < kBlocksAtOnce; ++i) notes.Add(s + 8 * i, redo[i]);
    }
    for (; s < roundEnd; s += 8) {
      AnalyseBlocks<1>(upper, lower, low, detail, half, s, c, redo);
      notes.Add(s, redo[0]);
    }
    notes.Redo(upper, lower, low, detail, half);
  }
  for (; s < half; ++s) AnalyseSquare(upper, lower, low, detail, half, s);
  if (width % 2 != 0) {
    // The last column passes the row stage unchanged.
    const Ext k = numeric::kHaarK;
    const Ext a = upper[width - 1], b = lower[width - 1];
    low[width - 1] = numeric::Store((a + b) * k);
    detail[width - 1] = numeric::Store((a - b) * k);
  }
}

}  // namespace wave::kernels

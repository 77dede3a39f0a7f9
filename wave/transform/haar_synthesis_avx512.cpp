// AVX-512 synthesis kernels: haar_synthesis_avx2.cpp on eight lanes, with
// the same formulas, bounds and margins; the edge-aware rule's selects are
// mask blends.

#include <immintrin.h>

#include <cstddef>

#include "common/numeric.hpp"
#include "transform/decode_kernels.hpp"
#include "transform/exact_avx2.hpp"
#include "transform/exact_avx512.hpp"
#include "transform/haar_pair.hpp"

namespace wave::kernels {

namespace {

using namespace simd512;

// The product 0.2 * k is kept as a high and a low part, because one double is too coarse for the
// bit-exact result. Synthesise feeds the parts in as ch and cl.
constexpr simd::Split kLeanFactor =
    simd::TimesDouble(simd::SplitExtended(numeric::kWeight02), numeric::kHaarK);

// (alpha*a + b) * C as in haar_synthesis_avx2.cpp: lean selects alpha = 4
// and C = 0.2 * k, else alpha = 1 and C = k.
inline __m512d Synthesise(__m512d a, __m512d b, __mmask8 lean, __mmask8& ok) {
  // Taking 0.2 out of 0.8 * a + 0.2 * b leaves 4 * a + b, so plain and leaning lanes share one
  // instruction sequence and differ just in their constants.
  const __m512d k = Splat(numeric::kHaarK);
  const __m512d alpha = _mm512_mask_blend_pd(lean, Splat(1.0), Splat(4.0));
  const __m512d ch = _mm512_mask_blend_pd(lean, k, Splat(kLeanFactor.hi));
  // Plain lanes get a zero low part, since k is itself a double and needs no correction.
  const __m512d cl = _mm512_maskz_mov_pd(lean, Splat(kLeanFactor.lo));
  const __m512d a4 = _mm512_mul_pd(a, alpha);
  __m512d s, t;
  // TwoSum keeps the rounding error of the addition in t, so s + t stands for the exact sum.
  TwoSum(a4, b, s, t);
  const __m512d p = _mm512_mul_pd(s, ch);
  // The inner fused subtraction recovers what rounding p lost. The parts from t and cl are added
  // to it, so p + lo carries more than double precision.
  const __m512d lo = _mm512_fmadd_pd(s, cl, _mm512_fmadd_pd(t, ch, _mm512_fmsub_pd(s, ch, p)));
  __m512d hi, lo2;
  FastTwoSum(p, lo, hi, lo2);
  // The margin grows with |a4| + |b| and not with |s|, so it doesn't shrink when the operands
  // nearly cancel. A lane whose ok bit stays clear must be recomputed by the caller.
  const __m512d magnitude = _mm512_add_pd(Abs(a4), Abs(b));
  ok = Settled(hi, lo2, _mm512_mul_pd(magnitude, _mm512_mul_pd(ch, Splat(0x1p-62))));
  const __m512d zero = _mm512_setzero_pd();
  // An exactly zero sum needs no margin, and p is returned because it keeps the sign. With a = b =
  // -0.0, p is -0.0, but adding the +0.0 in lo would make hi +0.0.
  const __mmask8 exactZero =
      _mm512_cmp_pd_mask(s, zero, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(t, zero, _CMP_EQ_OQ);
  ok |= exactZero;
  return _mm512_mask_blend_pd(exactZero, hi, p);
}

// True when every lane of every vector is +0 or -0.
inline bool AllZero(__m512d a, __m512d b) {
  // One OR gathers the set bits of both vectors, and the test mask leaves out the sign bit so that
  // -0.0 passes as zero.
  const __m512i bits = _mm512_or_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
  return _mm512_test_epi64_mask(bits, _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL)) == 0;
}

// These two predicates treat NaN as the scalar == and != do: a NaN is not zero and differs from
// everything, itself included.
inline __mmask8 IsZero(__m512d v) { return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_EQ_OQ); }
inline __mmask8 Differ(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }

// A bit in ok is set only when both samples of that lane are settled, so one doubtful sample sends
// the whole pair to the scalar code.
struct Interior {
  __m512d first, second;
  __mmask8 ok;
};
// The scalar rule's branches become a choice of second operand for Synthesise: the detail, the
// neighbouring low value or a neutral zero. A null farBack or farAhead means that row doesn't
// exist, and its comparison is dropped.
inline Interior InteriorPairs(__m512d l, __m512d d, __m512d before, __m512d after,
                              __m512d detailBefore, __m512d detailAfter, const __m512d* farBack,
                              const __m512d* farAhead) {
  const __mmask8 flat = IsZero(d);
  __mmask8 leanBack = flat & IsZero(detailBefore) & Differ(l, after);
  if (farAhead) leanBack &= Differ(after, *farAhead);
  __mmask8 leanAhead = flat & IsZero(detailAfter) & Differ(l, before);
  if (farBack) leanAhead &= Differ(before, *farBack);
  // Adding -0.0 leaves every l as it is, whereas +0.0 would turn an l of -0.0 into +0.0. Lanes
  // that don't lean thus give l * k with the right sign.
  const __m512d negZero = Splat(-0.0);
  // With l = 10, before = 5 and a zero detail, a leaning lane computes (4 * 10 + 5) * 0.2 * k =
  // 9k, the same as (8 + 1) * k.
  const __m512d bFirst = _mm512_mask_blend_pd(flat, d, _mm512_mask_blend_pd(leanBack, negZero, before));
  const __m512d bSecond =
      _mm512_mask_blend_pd(flat, Negate(d), _mm512_mask_blend_pd(leanAhead, negZero, after));
  Interior out;
  __mmask8 okFirst, okSecond;
  out.first = Synthesise(l, bFirst, leanBack, okFirst);
  out.second = Synthesise(l, bSecond, leanAhead, okSecond);
  out.ok = okFirst & okSecond;
  return out;
}

}  // namespace

// Unless pair.plain is set, low[1], low[3], detail[0] and detail[2] must be non-null, for they are
// read unchecked. The outputs must not overlap the input rows, because unsettled lanes are
// recomputed from the inputs after the stores.
void SynthesisePairAvx512(const SynthesisPair& pair, double* first, double* second,
                          std::size_t width) {
  const double* const L = pair.low[2];
  const double* const D = pair.detail[1];
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m512d l = _mm512_loadu_pd(L + x);
    const __m512d d = _mm512_loadu_pd(D + x);
    Interior r;
    const __m512d k = Splat(numeric::kHaarK);
    if (pair.plain) {
      if (AllZero(l, d)) {  // zeros: the doubles' own arithmetic is exact
        _mm512_storeu_pd(first + x, _mm512_mul_pd(_mm512_add_pd(l, d), k));
        _mm512_storeu_pd(second + x, _mm512_mul_pd(_mm512_sub_pd(l, d), k));
        continue;
      }
      if (Wild(l) | Wild(d)) {
        SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, 8);
        continue;
      }
      __mmask8 okFirst, okSecond;
      r.first = Synthesise(l, d, 0, okFirst);
      r.second = Synthesise(l, Negate(d), 0, okSecond);
      r.ok = okFirst & okSecond;
    } else {
      const __m512d before = _mm512_loadu_pd(pair.low[1] + x);
      const __m512d after = _mm512_loadu_pd(pair.low[3] + x);
      // With l equal to both neighbours neither lean condition can hold, so the neighbouring
      // details and the far rows need not be read.
      if (AllZero(l, d) && AllZero(before, after)) {
        // Zero details and no step to lean across: both samples are L * k.
        const __m512d flat = _mm512_mul_pd(l, k);
        _mm512_storeu_pd(first + x, flat);
        _mm512_storeu_pd(second + x, flat);
        continue;
      }
      // The far rows and the neighbouring details are left out of this test because they are only
      // compared and never enter the arithmetic.
      if (Wild(l) | Wild(d) | Wild(before) | Wild(after)) {
        SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, 8);
        continue;
      }
      __m512d farBack, farAhead;
      // The second pair has no low[0] and the last but one has no low[4], so each is loaded only
      // if present.
      if (pair.low[0]) farBack = _mm512_loadu_pd(pair.low[0] + x);
      if (pair.low[4]) farAhead = _mm512_loadu_pd(pair.low[4] + x);
      r = InteriorPairs(l, d, before, after, _mm512_loadu_pd(pair.detail[0] + x),
                        _mm512_loadu_pd(pair.detail[2] + x), pair.low[0] ? &farBack : nullptr,
                        pair.low[4] ? &farAhead : nullptr);
    }
    _mm512_storeu_pd(first + x, r.first);
    _mm512_storeu_pd(second + x, r.second);
    // Only the lanes with a clear bit are overwritten: ok = 0xFB redoes lane 2 alone.
    if (r.ok != 0xFF)
      for (int lane = 0; lane < 8; ++lane)
        if (!(r.ok & (1u << lane)))
          SynthesisePairReference(ShiftPair(pair, x + lane), first + x + lane,
                                  second + x + lane, 1);
  }
  // Fewer than eight columns remain here: for width 19 the loop stops at x = 16 and passes on 3.
  if (x < width) SynthesisePairAvx2(ShiftPair(pair, x), first + x, second + x, width - x);
}

void SynthesiseLineAvx512(const double* in, double* out, std::size_t length) {
  const std::size_t m = length / 2;
  const double* const L = in;
  const double* const D = in + m;
  auto scalarPair = [&](std::size_t j) {
    transform::SynthesisePairOfLine(L, D, j, m, out[2 * j], out[2 * j + 1]);
  };
  if (m < 10) return SynthesiseLineAvx2(in, out, length);
  std::size_t j = 0;
  // Pairs 0 and 1 lack neighbours on the left; vectors cover pairs
  // 2 .. m-3, where every neighbour exists.
  for (; j < 2; ++j) scalarPair(j);
  // Indices 0 to 7 pick from r.first and 8 to 15 from r.second, so the two stores interleave the
  // samples as first, second, first, second.
  const __m512i firstHalf = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i secondHalf = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  // The last lane is pair j + 7, at most m - 3, so its far neighbour L[j + 9] is at most L[m - 1].
  // The loop first runs at m = 12, covering pairs 2 to 9.
  for (; j + 8 <= m - 2; j += 8) {
    const __m512d l = _mm512_loadu_pd(L + j);
    const __m512d d = _mm512_loadu_pd(D + j);
    const __m512d before = _mm512_loadu_pd(L + j - 1);
    const __m512d after = _mm512_loadu_pd(L + j + 1);
    if (Wild(l) | Wild(d) | Wild(before) | Wild(after)) {
      for (std::size_t i = 0; i < 8; ++i) scalarPair(j + i);
      continue;
    }
    const __m512d farBack = _mm512_loadu_pd(L + j - 2);
    const __m512d farAhead = _mm512_loadu_pd(L + j + 2);
    const Interior r = InteriorPairs(l, d, before, after, _mm512_loadu_pd(D + j - 1),
                                     _mm512_loadu_pd(D + j + 1), &farBack, &farAhead);
    _mm512_storeu_pd(out + 2 * j, _mm512_permutex2var_pd(r.first, firstHalf, r.second));
    _mm512_storeu_pd(out + 2 * j + 8, _mm512_permutex2var_pd(r.first, secondHalf, r.second));
    if (r.ok != 0xFF)
      for (std::size_t i = 0; i < 8; ++i)
        if (!(r.ok & (1u << i))) scalarPair(j + i);
  }
  // The last two pairs always end up here, along with any interior pairs too few to fill a vector.
  for (; j < m; ++j) scalarPair(j);
  if (length % 2 != 0) out[length - 1] = in[length - 1];
}

}  // namespace wave::kernels

// AVX-512 synthesis kernels: avx2/haar_synthesis.cpp on eight lanes, with
// the same formulas and bounds; the edge-aware rule's selects are mask
// blends. Vectors where no lane leans take the plain sample alone, whose
// margin follows the result (the lean sample's follows its operands).

#include <immintrin.h>

#include <cstddef>

#include "common/numeric.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/avx2/exact.hpp"
#include "kernels/avx512/exact.hpp"
#include "transform/haar_pair.hpp"

namespace wave::kernels {

namespace {

using namespace simd512;

constexpr simd::Split kLeanFactor =
    simd::TimesDouble(simd::SplitExtended(numeric::kWeight02), numeric::kHaarK);

// hi, with the sign of p where the sum s is an exact zero (the reference's
// zero, which hi + lo loses), and such lanes counted as settled.
inline __m512d KeepExactZeros(__m512d s, __m512d p, __m512d hi, __mmask8& ok) {
  const __mmask8 zero = _mm512_cmp_pd_mask(s, _mm512_setzero_pd(), _CMP_EQ_OQ);
  if (zero == 0) return hi;  // the common case, away from zero regions
  ok |= zero;
  return _mm512_mask_blend_pd(zero, hi, p);
}

// The plain sample (a + b) * k. The reference rounds twice, each time by at
// most 2^-64 of the value (B = 2^-63 |X|), so a margin of 2^-62 |hi|
// suffices; s = 0 only where a + b is exactly 0.
inline __m512d PlainSynthesise(__m512d a, __m512d b, __mmask8& ok) {
  const __m512d k = Splat(numeric::kHaarK);
  __m512d s, t;
  TwoSum(a, b, s, t);
  const __m512d p = _mm512_mul_pd(s, k);
  const __m512d lo = _mm512_fmadd_pd(t, k, _mm512_fmsub_pd(s, k, p));
  // |p| stands for |hi| in the margin (they differ by an ulp at most).
  const __m512d hi = RoundSettled(p, lo, Margin(Abs(p), Splat(0x1p-62)), ok);
  return KeepExactZeros(s, p, hi, ok);
}

// (alpha*a + b) * C as in avx2/haar_synthesis.cpp: lean selects alpha = 4
// and C = 0.2 * k, else alpha = 1 and C = k. The lean sample rounds each
// product and the sum, so the margin follows the operands' magnitude.
inline __m512d Synthesise(__m512d a, __m512d b, __mmask8 lean, __mmask8& ok) {
  const __m512d ch = _mm512_mask_blend_pd(lean, Splat(numeric::kHaarK), Splat(kLeanFactor.hi));
  const __m512d cl = _mm512_maskz_mov_pd(lean, Splat(kLeanFactor.lo));
  const __m512d a4 = _mm512_mask_mul_pd(a, lean, a, Splat(4.0));
  __m512d s, t;
  TwoSum(a4, b, s, t);
  const __m512d p = _mm512_mul_pd(s, ch);
  const __m512d lo = _mm512_fmadd_pd(s, cl, _mm512_fmadd_pd(t, ch, _mm512_fmsub_pd(s, ch, p)));
  const __m512d magnitude = _mm512_add_pd(Abs(a4), Abs(b));
  const __m512d hi = RoundSettled(p, lo, Margin(magnitude, _mm512_mul_pd(ch, Splat(0x1p-62))), ok);
  return KeepExactZeros(s, p, hi, ok);
}

// The lean sample (4a + b) * 0.2k in every lane, given 4a and |4a| (which
// the two samples of a pair leaning both ways share).
inline __m512d LeanSynthesise(__m512d a4, __m512d absA4, __m512d b, __mmask8& ok) {
  const __m512d ch = Splat(kLeanFactor.hi);
  __m512d s, t;
  TwoSum(a4, b, s, t);
  const __m512d p = _mm512_mul_pd(s, ch);
  const __m512d lo = _mm512_fmadd_pd(s, Splat(kLeanFactor.lo),
                                     _mm512_fmadd_pd(t, ch, _mm512_fmsub_pd(s, ch, p)));
  const __m512d hi = RoundSettled(
      p, lo, Margin(_mm512_add_pd(absA4, Abs(b)), Splat(kLeanFactor.hi * 0x1p-62)), ok);
  return KeepExactZeros(s, p, hi, ok);
}

// True when every lane of every vector is +0 or -0.
inline bool AllZero(__m512d a, __m512d b) {
  const __m512i bits = _mm512_or_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
  return _mm512_test_epi64_mask(bits, _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL)) == 0;
}


// Both samples of eight pairs, the lanes settled, and what the others are
// redone from: first = (alpha a + bFirst) C with the lean factors where
// leanBack, second likewise with bSecond and leanAhead.
struct Interior {
  __m512d first, second;
  __mmask8 ok;
  __m512d bFirst, bSecond;
  __mmask8 leanBack, leanAhead;
};

// The lanes of r that the test left unsettled, by the scalar extended
// formulas on the lanes' own operands (a plain sample of L and -0 is L k,
// as the reference's flat sample). put(i, first, second) stores lane i.
template <typename Put>
inline void RedoUnsettled(const Interior& r, __m512d l, Put put) {
  alignas(64) double a[8], bFirst[8], bSecond[8];
  _mm512_store_pd(a, l);
  _mm512_store_pd(bFirst, r.bFirst);
  _mm512_store_pd(bSecond, r.bSecond);
  for (unsigned i = 0; i < 8; ++i) {
    if (r.ok & (1u << i)) continue;
    auto sample = [&](bool lean, double b) {
      return lean ? transform::LeanSample(a[i], b) : transform::PlainSample(a[i], b);
    };
    put(i, sample(r.leanBack & (1u << i), bFirst[i]), sample(r.leanAhead & (1u << i), bSecond[i]));
  }
}
// A flat pair (zero detail) that leans neither way adds -0 to L, which
// keeps L * k and L's zero sign. Vectors where every lane leans both ways
// take the lean sample alone, and those where none leans the plain one.
inline Interior InteriorPairs(__m512d l, __m512d d, __m512d before, __m512d after,
                              __m512d detailBefore, __m512d detailAfter, const __m512d* farBack,
                              const __m512d* farAhead) {
  // The rule's tests one after another, each under the mask of the ones
  // before it.
  const __m512d zero = _mm512_setzero_pd();
  const __mmask8 flat = IsZero(d);
  __mmask8 leanBack = _mm512_mask_cmp_pd_mask(flat, detailBefore, zero, _CMP_EQ_OQ);
  leanBack = _mm512_mask_cmp_pd_mask(leanBack, l, after, _CMP_NEQ_UQ);
  if (farAhead) leanBack = _mm512_mask_cmp_pd_mask(leanBack, after, *farAhead, _CMP_NEQ_UQ);
  __mmask8 leanAhead = _mm512_mask_cmp_pd_mask(flat, detailAfter, zero, _CMP_EQ_OQ);
  leanAhead = _mm512_mask_cmp_pd_mask(leanAhead, l, before, _CMP_NEQ_UQ);
  if (farBack) leanAhead = _mm512_mask_cmp_pd_mask(leanAhead, before, *farBack, _CMP_NEQ_UQ);
  Interior out;
  out.leanBack = leanBack;
  out.leanAhead = leanAhead;
  __mmask8 okFirst, okSecond;
  if ((leanBack & leanAhead) == 0xFF) {  // smooth rows of zero details
    const __m512d a4 = _mm512_mul_pd(l, Splat(4.0));
    const __m512d absA4 = Abs(a4);
    out.bFirst = before;
    out.bSecond = after;
    out.first = LeanSynthesise(a4, absA4, before, okFirst);
    out.second = LeanSynthesise(a4, absA4, after, okSecond);
  } else {
    const __m512d negZero = Splat(-0.0);
    out.bFirst = _mm512_mask_blend_pd(flat, d, _mm512_mask_blend_pd(leanBack, negZero, before));
    out.bSecond =
        _mm512_mask_blend_pd(flat, Negate(d), _mm512_mask_blend_pd(leanAhead, negZero, after));
    if ((leanBack | leanAhead) == 0) {
      out.first = PlainSynthesise(l, out.bFirst, okFirst);
      out.second = PlainSynthesise(l, out.bSecond, okSecond);
    } else {
      out.first = Synthesise(l, out.bFirst, leanBack, okFirst);
      out.second = Synthesise(l, out.bSecond, leanAhead, okSecond);
    }
  }
  out.ok = okFirst & okSecond;
  return out;
}

}  // namespace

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
      if (AnyWild(l, d, l, d)) {
        SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, 8);
        continue;
      }
      __mmask8 okFirst, okSecond;
      r.bFirst = d;
      r.bSecond = Negate(d);
      r.leanBack = r.leanAhead = 0;
      r.first = PlainSynthesise(l, r.bFirst, okFirst);
      r.second = PlainSynthesise(l, r.bSecond, okSecond);
      r.ok = okFirst & okSecond;
    } else {
      const __m512d before = _mm512_loadu_pd(pair.low[1] + x);
      const __m512d after = _mm512_loadu_pd(pair.low[3] + x);
      if (AllZero(l, d) && AllZero(before, after)) {
        // Zero details and no step to lean across: both samples are L * k.
        const __m512d flat = _mm512_mul_pd(l, k);
        _mm512_storeu_pd(first + x, flat);
        _mm512_storeu_pd(second + x, flat);
        continue;
      }
      if (AnyWild(l, d, before, after)) {
        SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, 8);
        continue;
      }
      __m512d farBack, farAhead;
      if (pair.low[0]) farBack = _mm512_loadu_pd(pair.low[0] + x);
      if (pair.low[4]) farAhead = _mm512_loadu_pd(pair.low[4] + x);
      r = InteriorPairs(l, d, before, after, _mm512_loadu_pd(pair.detail[0] + x),
                        _mm512_loadu_pd(pair.detail[2] + x), pair.low[0] ? &farBack : nullptr,
                        pair.low[4] ? &farAhead : nullptr);
    }
    _mm512_storeu_pd(first + x, r.first);
    _mm512_storeu_pd(second + x, r.second);
    if (r.ok != 0xFF)
      RedoUnsettled(r, l, [&](unsigned i, double a, double b) {
        first[x + i] = a;
        second[x + i] = b;
      });
  }
  if (x < width) SynthesisePairAvx2(ShiftPair(pair, x), first + x, second + x, width - x);
}

void SynthesiseLineAvx512(const double* in, double* out, std::size_t length) {
  const std::size_t m = length / 2;
  const double* const L = in;
  const double* const D = in + m;
  auto scalarPair = [&](std::size_t j) __attribute__((noinline)) {
    transform::SynthesisePairOfLine(L, D, j, m, out[2 * j], out[2 * j + 1]);
  };
  if (m < 10) return SynthesiseLineAvx2(in, out, length);
  std::size_t j = 0;
  // Pairs 0 and 1 lack neighbours on the left; vectors cover pairs
  // 2 .. m-3, where every neighbour exists.
  for (; j < 2; ++j) scalarPair(j);
  const __m512i firstHalf = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
  const __m512i secondHalf = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  auto vectorAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+7
    const __m512d l = _mm512_loadu_pd(L + at);
    const __m512d d = _mm512_loadu_pd(D + at);
    const __m512d before = _mm512_loadu_pd(L + at - 1);
    const __m512d after = _mm512_loadu_pd(L + at + 1);
    if (AnyWild(l, d, before, after)) {
      for (std::size_t i = 0; i < 8; ++i) scalarPair(at + i);
      return;
    }
    const __m512d farBack = _mm512_loadu_pd(L + at - 2);
    const __m512d farAhead = _mm512_loadu_pd(L + at + 2);
    const Interior r = InteriorPairs(l, d, before, after, _mm512_loadu_pd(D + at - 1),
                                     _mm512_loadu_pd(D + at + 1), &farBack, &farAhead);
    _mm512_storeu_pd(out + 2 * at, _mm512_permutex2var_pd(r.first, firstHalf, r.second));
    _mm512_storeu_pd(out + 2 * at + 8, _mm512_permutex2var_pd(r.first, secondHalf, r.second));
    if (r.ok != 0xFF)
      for (std::size_t i = 0; i < 8; ++i)
        if (!(r.ok & (1u << i))) scalarPair(at + i);
  };
  j = InteriorVectors(j, m, vectorAt);  // out is never in
  for (; j < m; ++j) scalarPair(j);
  if (length % 2 != 0) out[length - 1] = in[length - 1];
}

}  // namespace wave::kernels

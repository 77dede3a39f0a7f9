// AVX2 + FMA synthesis kernels: the synthesis line kernel along a row, and
// one pair of the vertical pass across a row of columns. Exact to the bit
// against the scalar reference; avx2/exact.hpp gives the method.
//
// Every sample of the synthesis has the form X = (a*wa + b*wb) * k:
//   plain  (L + D) * k, (L - D) * k:  a = L, b = +-D,  wa = wb = 1
//   flat   L * k:                     a = L, b = -0,   wa = wb = 1
//          (L + (-0) is L exactly, signed zeros included)
//   lean   (L*0.8 + N*0.2) * k:       a = L, b = N,    wa = 0.8, wb = 0.2
// with 0.8 and 0.2 the extended constants. The reference rounds a*wa and
// b*wb (each at most 2^-64 of its size, none with weight 1), their sum and
// the product with k, so with M = |a*wa| + |b*wb|:
//   |R_ext - X| <= 2^-64 (|a wa| + |b wb| + |A + B| + |S|) k <= 3 * 2^-64 k M.
// The kernel's margin is E = 2^-62 k M.
//
// The extended 0.8 is exactly four times the extended 0.2 (rounding to a
// 64-bit significand commutes with scaling by 4), so the exact value is
//   X = (alpha*a + b) * C,  alpha = 1, C = k (plain, flat)
//                           alpha = 4, C = 0.2 * k (lean)
// with alpha*a exact and C held as a pair of doubles: one TwoSum and one
// double-double product.
//
// The edge-aware rule becomes selects: per lane the zero-detail test and
// the two lean conditions pick b and the weights; the tests are quiet
// comparisons like the reference's == and != (NaN != x holds).

#include <immintrin.h>

#include <cstddef>

#include "common/numeric.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/avx2/exact.hpp"
#include "transform/haar_pair.hpp"
#include "transform/haar_lines.hpp"

namespace wave::kernels {

namespace {

using namespace simd;

constexpr Split kLeanFactor = TimesDouble(SplitExtended(numeric::kWeight02), numeric::kHaarK);
static_assert(numeric::kWeight08 == 4 * numeric::kWeight02, "0.8 is four times 0.2");

// (a*wa + b*wb) * k; lean selects the weights 0.8 and 0.2 (else 1 and 1).
// ok receives the lanes whose result is exact.
inline __m256d Synthesise(__m256d a, __m256d b, __m256d lean, __m256d& ok) {
  const __m256d k = Splat(numeric::kHaarK);
  const __m256d alpha = _mm256_blendv_pd(Splat(1.0), Splat(4.0), lean);
  const __m256d ch = _mm256_blendv_pd(k, Splat(kLeanFactor.hi), lean);
  const __m256d cl = _mm256_and_pd(lean, Splat(kLeanFactor.lo));
  const __m256d a4 = _mm256_mul_pd(a, alpha);
  __m256d s, t;
  TwoSum(a4, b, s, t);
  // X = (s + t) * (ch + cl) to about 2^-104 of M.
  const __m256d p = _mm256_mul_pd(s, ch);
  const __m256d lo = _mm256_fmadd_pd(s, cl, _mm256_fmadd_pd(t, ch, _mm256_fmsub_pd(s, ch, p)));
  __m256d hi, lo2;
  FastTwoSum(p, lo, hi, lo2);
  const __m256d magnitude = _mm256_add_pd(Abs(a4), Abs(b));
  ok = Settled(hi, lo2, _mm256_mul_pd(magnitude, _mm256_mul_pd(ch, Splat(0x1p-62))));
  // An exact zero: alpha*a + b cancelling exactly, or both zero. The
  // reference's extended zero has the sign of the doubles' s * C.
  const __m256d zero = _mm256_setzero_pd();
  const __m256d exactZero = _mm256_and_pd(_mm256_cmp_pd(s, zero, _CMP_EQ_OQ),
                                          _mm256_cmp_pd(t, zero, _CMP_EQ_OQ));
  ok = _mm256_or_pd(ok, exactZero);
  return _mm256_blendv_pd(hi, p, exactZero);
}

inline bool AllZero(__m256d a, __m256d b) {
  const __m256i bits = _mm256_castpd_si256(_mm256_or_pd(Abs(a), Abs(b)));
  return _mm256_testz_si256(bits, bits) != 0;
}

inline __m256d IsZero(__m256d v) { return _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ); }
inline __m256d Differ(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }

// The two samples of four interior pairs (1 <= j <= m-2) from their
// neighbourhood; farBack / farAhead are L[j-2] / L[j+2] or null vectors
// when the pair has none (the test is then skipped).
struct Interior {
  __m256d first, second, ok;
};
inline Interior InteriorPairs(__m256d l, __m256d d, __m256d before, __m256d after,
                              __m256d detailBefore, __m256d detailAfter, const __m256d* farBack,
                              const __m256d* farAhead) {
  const __m256d flat = IsZero(d);
  __m256d leanBack = _mm256_and_pd(IsZero(detailBefore), Differ(l, after));
  if (farAhead) leanBack = _mm256_and_pd(leanBack, Differ(after, *farAhead));
  leanBack = _mm256_and_pd(leanBack, flat);
  __m256d leanAhead = _mm256_and_pd(IsZero(detailAfter), Differ(l, before));
  if (farBack) leanAhead = _mm256_and_pd(leanAhead, Differ(before, *farBack));
  leanAhead = _mm256_and_pd(leanAhead, flat);
  const __m256d negZero = Splat(-0.0);
  const __m256d bFirst = _mm256_blendv_pd(d, _mm256_blendv_pd(negZero, before, leanBack), flat);
  const __m256d bSecond =
      _mm256_blendv_pd(Negate(d), _mm256_blendv_pd(negZero, after, leanAhead), flat);
  Interior out;
  __m256d okFirst, okSecond;
  out.first = Synthesise(l, bFirst, leanBack, okFirst);
  out.second = Synthesise(l, bSecond, leanAhead, okSecond);
  out.ok = _mm256_and_pd(okFirst, okSecond);
  return out;
}

}  // namespace

void SynthesisePairAvx2(const SynthesisPair& pair, double* first, double* second,
                        std::size_t width) {
  const double* const L = pair.low[2];
  const double* const D = pair.detail[1];
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m256d l = _mm256_loadu_pd(L + x);
    const __m256d d = _mm256_loadu_pd(D + x);
    Interior r;
    const __m256d k = Splat(numeric::kHaarK);
    if (pair.plain) {
      if (AllZero(l, d)) {  // zeros: the doubles' own arithmetic is exact
        _mm256_storeu_pd(first + x, _mm256_mul_pd(_mm256_add_pd(l, d), k));
        _mm256_storeu_pd(second + x, _mm256_mul_pd(_mm256_sub_pd(l, d), k));
        continue;
      }
      if (AnyWild(l, d)) {
        SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, 4);
        continue;
      }
      __m256d okFirst, okSecond;
      const __m256d noLean = _mm256_setzero_pd();
      r.first = Synthesise(l, d, noLean, okFirst);
      r.second = Synthesise(l, Negate(d), noLean, okSecond);
      r.ok = _mm256_and_pd(okFirst, okSecond);
    } else {
      const __m256d before = _mm256_loadu_pd(pair.low[1] + x);
      const __m256d after = _mm256_loadu_pd(pair.low[3] + x);
      if (AllZero(l, d) && AllZero(before, after)) {
        // Zero details and no step to lean across: both samples are L * k.
        const __m256d flat = _mm256_mul_pd(l, k);
        _mm256_storeu_pd(first + x, flat);
        _mm256_storeu_pd(second + x, flat);
        continue;
      }
      if (AnyWild(l, d, _mm256_or_pd(Abs(before), Abs(after)))) {
        SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, 4);
        continue;
      }
      __m256d farBack, farAhead;
      if (pair.low[0]) farBack = _mm256_loadu_pd(pair.low[0] + x);
      if (pair.low[4]) farAhead = _mm256_loadu_pd(pair.low[4] + x);
      r = InteriorPairs(l, d, before, after, _mm256_loadu_pd(pair.detail[0] + x),
                        _mm256_loadu_pd(pair.detail[2] + x), pair.low[0] ? &farBack : nullptr,
                        pair.low[4] ? &farAhead : nullptr);
    }
    _mm256_storeu_pd(first + x, r.first);
    _mm256_storeu_pd(second + x, r.second);
    const int ok = Mask(r.ok);
    if (ok != 0xF)
      for (int lane = 0; lane < 4; ++lane)
        if (!(ok & (1 << lane)))
          SynthesisePairReference(ShiftPair(pair, x + lane), first + x + lane,
                                  second + x + lane, 1);
  }
  if (x < width) SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, width - x);
}

void SynthesiseLineAvx2(const double* in, double* out, std::size_t length) {
  const std::size_t m = length / 2;
  const double* const L = in;
  const double* const D = in + m;
  auto scalarPair = [&](std::size_t j) {
    transform::SynthesisePairOfLine(L, D, j, m, out[2 * j], out[2 * j + 1]);
  };
  std::size_t j = 0;
  // Pairs 0 and 1 lack neighbours on the left; vectors cover pairs
  // 2 .. m-3, where every neighbour exists.
  for (; j < m && j < 2; ++j) scalarPair(j);
  for (; j + 4 <= m - 2 && m >= 6; j += 4) {
    const __m256d l = _mm256_loadu_pd(L + j);
    const __m256d d = _mm256_loadu_pd(D + j);
    const __m256d before = _mm256_loadu_pd(L + j - 1);
    const __m256d after = _mm256_loadu_pd(L + j + 1);
    if (AnyWild(l, d, _mm256_or_pd(Abs(before), Abs(after)))) {
      for (std::size_t i = 0; i < 4; ++i) scalarPair(j + i);
      continue;
    }
    const __m256d farBack = _mm256_loadu_pd(L + j - 2);
    const __m256d farAhead = _mm256_loadu_pd(L + j + 2);
    const Interior r = InteriorPairs(l, d, before, after, _mm256_loadu_pd(D + j - 1),
                                     _mm256_loadu_pd(D + j + 1), &farBack, &farAhead);
    // Interleave: out[2j..2j+7] = f0 s0 f1 s1 f2 s2 f3 s3.
    const __m256d lo = _mm256_unpacklo_pd(r.first, r.second);  // f0 s0 f2 s2
    const __m256d hi = _mm256_unpackhi_pd(r.first, r.second);  // f1 s1 f3 s3
    _mm256_storeu_pd(out + 2 * j, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(out + 2 * j + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    const int ok = Mask(r.ok);
    if (ok != 0xF)
      for (std::size_t i = 0; i < 4; ++i)
        if (!(ok & (1 << i))) scalarPair(j + i);
  }
  for (; j < m; ++j) scalarPair(j);
  if (length % 2 != 0) out[length - 1] = in[length - 1];
}

}  // namespace wave::kernels

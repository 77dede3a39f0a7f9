// The synthesis kernels, written once for every vector set (V: the set's
// lanes): the synthesis line kernel along a row, and one pair of the
// vertical pass across a row of columns. Exact to the bit against the
// scalar reference; avx2/exact.hpp gives the method.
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
// The kernel's margin is E = 2^-62 k M. The plain sample alone rounds twice,
// each time by at most 2^-64 of the value (B = 2^-63 |X|), so its margin
// follows the result: 2^-62 |p|, p the product of the doubles' sum (which
// differs from hi by an ulp at most).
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
// comparisons like the reference's == and != (NaN != x holds). Vectors
// where no lane leans take the plain sample alone, and those where every
// lane leans both ways the lean sample alone.
#pragma once

#include <cstddef>

#include "common/numeric.hpp"
#include "kernels/vector/split_constants.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/vector/lane_arithmetic.hpp"
#include "transform/haar_pair.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

constexpr simd::Split kSynthesisLeanFactor =
    simd::TimesDouble(simd::SplitExtended(numeric::portable::kWeight02), numeric::kHaarK);

template <class V>
using Vec = typename V::D;
template <class V>
using Mask = typename V::M;

// The margin magnitude * scale, with its floor of 2^-950 (one fused
// operation): zero, subnormal and tiny results, whose error terms could
// have lost bits to underflow, then never settle.
template <class V>
inline Vec<V> Margin(Vec<V> magnitude, Vec<V> scale) {
  return V::MulAdd(magnitude, scale, V::Splat(0x1p-950));
}

// A sample as the kernels compute it: the value (p + lo rounded), and in
// `ok` the lanes where it is settled; the product p = s * C and the sum s
// it came from, for the lanes where s is an exact zero (SettleZeros).
template <class V>
struct Sample {
  Vec<V> value, product, sum;
  Mask<V> ok;
};

// p + lo rounded once (p and lo any doubles, say a product and its error
// terms), and in `ok` the lanes where every value within margin of p + lo
// rounds to it as well: p + (lo + margin) and p + (lo - margin) round to
// the same double. Rounding is monotonic and fl(lo - margin) <= lo <=
// fl(lo + margin), so the rounded p + lo lies between the two: where they
// agree, it is that double, and so is every value within the (floored)
// margin of p + lo (lo +- margin rounded loses only 2^-53 of lo, far below
// the margin). Lanes outside `ok` hold no particular value.
template <class V>
inline Sample<V> RoundSettled(Vec<V> s, Vec<V> p, Vec<V> lo, Vec<V> margin) {
  Sample<V> out;
  const Vec<V> up = V::Add(p, V::Add(lo, margin));
  const Vec<V> down = V::Add(p, V::Sub(lo, margin));
  out.ok = V::Equal(up, down);
  out.value = up;
  out.product = p;
  out.sum = s;
  return out;
}

// Where the sum s is an exact zero, so are t, p and lo, and the margin's
// floor leaves the lane unsettled: its sample is p, the zero with the
// reference's sign (hi + lo loses it), and the lane is settled. Exact
// zeros are common (chroma planes of grey regions), and only unsettled
// lanes need the test.
template <class V>
inline void SettleZeros(Sample<V>& sample) {
  const Mask<V> zero = V::IsZero(sample.sum);
  sample.ok = V::Or(sample.ok, zero);
  sample.value = V::Select(zero, sample.value, sample.product);
}

// The plain sample (a + b) * k.
template <class V>
inline Sample<V> PlainSynthesise(Vec<V> a, Vec<V> b) {
  const Vec<V> k = V::Splat(numeric::kHaarK);
  Vec<V> s, t;
  TwoSum<V>(a, b, s, t);
  const Vec<V> p = V::Mul(s, k);
  const Vec<V> lo = V::MulAdd(t, k, V::MulSub(s, k, p));
  return RoundSettled<V>(s, p, lo, Margin<V>(V::Abs(p), V::Splat(0x1p-62)));
}

// (alpha*a + b) * C: lean selects alpha = 4 and C = 0.2 * k, else alpha = 1
// and C = k. The lean sample rounds each product and the sum, so the margin
// follows the operands' magnitude.
template <class V>
inline Sample<V> Synthesise(Vec<V> a, Vec<V> b, Mask<V> lean) {
  const Vec<V> ch = V::Select(lean, V::Splat(numeric::kHaarK), V::Splat(kSynthesisLeanFactor.hi));
  const Vec<V> cl = V::Select(lean, V::Zero(), V::Splat(kSynthesisLeanFactor.lo));
  const Vec<V> a4 = V::Select(lean, a, V::Mul(a, V::Splat(4.0)));
  Vec<V> s, t;
  TwoSum<V>(a4, b, s, t);
  const Vec<V> p = V::Mul(s, ch);
  const Vec<V> lo = V::MulAdd(s, cl, V::MulAdd(t, ch, V::MulSub(s, ch, p)));
  const Vec<V> magnitude = V::Add(V::Abs(a4), V::Abs(b));
  return RoundSettled<V>(s, p, lo, Margin<V>(magnitude, V::Mul(ch, V::Splat(0x1p-62))));
}

// The lean sample (4a + b) * 0.2k in every lane, given 4a and |4a| (which
// the two samples of a pair leaning both ways share).
template <class V>
inline Sample<V> LeanSynthesise(Vec<V> a4, Vec<V> absA4, Vec<V> b) {
  const Vec<V> ch = V::Splat(kSynthesisLeanFactor.hi);
  Vec<V> s, t;
  TwoSum<V>(a4, b, s, t);
  const Vec<V> p = V::Mul(s, ch);
  const Vec<V> lo =
      V::MulAdd(s, V::Splat(kSynthesisLeanFactor.lo), V::MulAdd(t, ch, V::MulSub(s, ch, p)));
  return RoundSettled<V>(
      s, p, lo,
      Margin<V>(V::Add(absA4, V::Abs(b)), V::Splat(kSynthesisLeanFactor.hi * 0x1p-62)));
}

// True when a lane of any of the four vectors is above 2^1000 in magnitude,
// infinite, or NaN as the set's AnyWild sees it: such vectors never enter
// the double-double arithmetic (it could overflow or raise invalid-operation
// where the reference does not).
template <class V>
inline bool AnyWild(Vec<V> a, Vec<V> b, Vec<V> c, Vec<V> d) {
  return V::AnyWild(a, b, c, d, 0x1p1000);
}

// Both samples of N pairs, the lanes settled, and what the others are redone
// from: first = (alpha a + bFirst) C with the lean factors where leanBack,
// second likewise with bSecond and leanAhead.
template <class V>
struct Interior {
  Vec<V> first, second;
  unsigned ok;
  Vec<V> bFirst, bSecond;
  unsigned leanBack, leanAhead;
};

// r's samples and settled lanes from the two Samples, exact zeros settled
// where a lane is not.
template <class V>
[[gnu::always_inline]] inline void SetSamples(Interior<V>& r, Sample<V> first, Sample<V> second) {
  r.ok = V::Bits(V::And(first.ok, second.ok));
  if (r.ok != V::kAllLanes) {
    SettleZeros(first);
    SettleZeros(second);
    r.ok = V::Bits(V::And(first.ok, second.ok));
  }
  r.first = first.value;
  r.second = second.value;
}

// The lanes of r that the test left unsettled, by the scalar extended
// formulas on the lanes' own operands (a plain sample of L and -0 is L k,
// as the reference's flat sample). put(i, first, second) stores lane i.
template <class V, typename Put>
[[gnu::noinline]] void RedoUnsettled(const Interior<V>& r, Vec<V> l, Put put) {
  alignas(64) double a[V::kLanes], bFirst[V::kLanes], bSecond[V::kLanes];
  V::Store(a, l);
  V::Store(bFirst, r.bFirst);
  V::Store(bSecond, r.bSecond);
  for (unsigned i = 0; i < V::kLanes; ++i) {
    if (r.ok & (1u << i)) continue;
    auto sample = [&](bool lean, double b) {
      return lean ? transform::LeanSample(a[i], b) : transform::PlainSample(a[i], b);
    };
    put(i, sample(r.leanBack & (1u << i), bFirst[i]),
        sample(r.leanAhead & (1u << i), bSecond[i]));
  }
}

// The pair's samples of r into the two rows, its unsettled lanes redone.
template <class V>
void StorePairSamples(const Interior<V>& r, Vec<V> l, double* first, double* second) {
  V::Store(first, r.first);
  V::Store(second, r.second);
  if (r.ok != V::kAllLanes)
    RedoUnsettled<V>(r, l, [&](unsigned i, double a, double b) {
      first[i] = a;
      second[i] = b;
    });
}

// A flat pair (zero detail) that leans neither way adds -0 to L, which keeps
// L * k and L's zero sign. farBack / farAhead are L[j-2] / L[j+2], or null
// where the pair has none (the test is then skipped).
template <class V>
[[gnu::always_inline]] inline Interior<V> InteriorPairs(Vec<V> l, Vec<V> d, Vec<V> before, Vec<V> after,
                                 Vec<V> detailBefore, Vec<V> detailAfter, const Vec<V>* farBack,
                                 const Vec<V>* farAhead) {
  // The rule's tests one after another, each under the mask of the ones
  // before it.
  const Mask<V> flat = V::IsZero(d);
  Mask<V> leanBack = V::AndIsZero(flat, detailBefore);
  leanBack = V::AndDiffer(leanBack, l, after);
  if (farAhead) leanBack = V::AndDiffer(leanBack, after, *farAhead);
  Mask<V> leanAhead = V::AndIsZero(flat, detailAfter);
  leanAhead = V::AndDiffer(leanAhead, l, before);
  if (farBack) leanAhead = V::AndDiffer(leanAhead, before, *farBack);
  Interior<V> out;
  out.leanBack = V::Bits(leanBack);
  out.leanAhead = V::Bits(leanAhead);
  if ((out.leanBack & out.leanAhead) == V::kAllLanes) {  // smooth rows of zero details
    const Vec<V> a4 = V::Mul(l, V::Splat(4.0));
    const Vec<V> absA4 = V::Abs(a4);
    out.bFirst = before;
    out.bSecond = after;
    SetSamples(out, LeanSynthesise<V>(a4, absA4, before), LeanSynthesise<V>(a4, absA4, after));
  } else {
    const Vec<V> negZero = V::Splat(-0.0);
    out.bFirst = V::Select(flat, d, V::Select(leanBack, negZero, before));
    out.bSecond = V::Select(flat, V::Negate(d), V::Select(leanAhead, negZero, after));
    if ((out.leanBack | out.leanAhead) == 0) {
      SetSamples(out, PlainSynthesise<V>(l, out.bFirst), PlainSynthesise<V>(l, out.bSecond));
    } else {
      SetSamples(out, Synthesise<V>(l, out.bFirst, leanBack),
                 Synthesise<V>(l, out.bSecond, leanAhead));
    }
  }
  return out;
}

// Columns x .. x+N-1 of a plain pair (pair 0 or m-1): (L + D) k and
// (L - D) k.
template <class V>
[[gnu::always_inline]] inline void PlainPairColumns(const SynthesisPair& pair, double* first,
                                                     double* second, std::size_t x) {
  const Vec<V> l = V::Load(pair.low[2] + x);
  const Vec<V> d = V::Load(pair.detail[1] + x);
  const Vec<V> k = V::Splat(numeric::kHaarK);
  if (V::AllZero(l, d)) {  // zeros: the doubles' own arithmetic is exact
    V::Store(first + x, V::Mul(V::Add(l, d), k));
    V::Store(second + x, V::Mul(V::Sub(l, d), k));
    return;
  }
  if (AnyWild<V>(l, d, l, d)) {
    SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, V::kLanes);
    return;
  }
  Interior<V> r;
  r.bFirst = d;
  r.bSecond = V::Negate(d);
  r.leanBack = r.leanAhead = 0;
  SetSamples(r, PlainSynthesise<V>(l, r.bFirst), PlainSynthesise<V>(l, r.bSecond));
  StorePairSamples<V>(r, l, first + x, second + x);
}

// The rows of an interior pair (1 <= j <= m-2), read in place: low[0]
// and low[4] may be null (no L[j-2], no L[j+2]). With kOneDetailRow the
// three detail rows are one row (the decoder's shared row of zero codes),
// read once.
template <class V, bool kOneDetailRow>
void InteriorPairColumns(const SynthesisPair& pair, double* first, double* second,
                         std::size_t width) {
  constexpr unsigned N = V::kLanes;
  const double* const farBackRow = pair.low[0];
  const double* const beforeRow = pair.low[1];
  const double* const L = pair.low[2];
  const double* const afterRow = pair.low[3];
  const double* const farAheadRow = pair.low[4];
  const double* const detailBeforeRow = pair.detail[0];
  const double* const D = pair.detail[1];
  const double* const detailAfterRow = pair.detail[2];
  for (std::size_t x = 0; x + N <= width; x += N) {
    const Vec<V> l = V::Load(L + x);
    const Vec<V> d = V::Load(D + x);
    const Vec<V> before = V::Load(beforeRow + x);
    const Vec<V> after = V::Load(afterRow + x);
    if (V::AllZero(l, d) && V::AllZero(before, after)) {
      // Zero details and no step to lean across: both samples are L * k.
      const Vec<V> flat = V::Mul(l, V::Splat(numeric::kHaarK));
      V::Store(first + x, flat);
      V::Store(second + x, flat);
      continue;
    }
    if (AnyWild<V>(l, d, before, after)) {
      SynthesisePairReference(ShiftPair(pair, x), first + x, second + x, N);
      continue;
    }
    Vec<V> farBack, farAhead;
    if (farBackRow) farBack = V::Load(farBackRow + x);
    if (farAheadRow) farAhead = V::Load(farAheadRow + x);
    const Interior<V> r =
        InteriorPairs<V>(l, d, before, after, kOneDetailRow ? d : V::Load(detailBeforeRow + x),
                         kOneDetailRow ? d : V::Load(detailAfterRow + x),
                         farBackRow ? &farBack : nullptr, farAheadRow ? &farAhead : nullptr);
    StorePairSamples<V>(r, l, first + x, second + x);
  }
}

// One pair of the vertical pass; the last width % N columns go to Tail (a
// narrower set's kernel, or the reference).
template <class V, auto Tail>
void SynthesisePair(const SynthesisPair& pair, double* first, double* second,
                    std::size_t width) {
  constexpr unsigned N = V::kLanes;
  const std::size_t vectors = width - width % N;
  if (pair.plain) {
    for (std::size_t x = 0; x < vectors; x += N) PlainPairColumns<V>(pair, first, second, x);
  } else if (pair.detail[0] == pair.detail[1] && pair.detail[2] == pair.detail[1]) {
    InteriorPairColumns<V, true>(pair, first, second, vectors);
  } else {
    InteriorPairColumns<V, false>(pair, first, second, vectors);
  }
  if (vectors < width)
    Tail(ShiftPair(pair, vectors), first + vectors, second + vectors, width - vectors);
}

// The synthesis line kernel on a contiguous line.
template <class V>
void SynthesiseLine(const double* in, double* out, std::size_t length) {
  constexpr unsigned N = V::kLanes;
  const std::size_t m = length / 2;
  const double* const L = in;
  const double* const D = in + m;
  auto scalarPair = [&](std::size_t j) __attribute__((noinline)) {
    transform::SynthesisePairOfLine(L, D, j, m, out[2 * j], out[2 * j + 1]);
  };
  std::size_t j = 0;
  // Pairs 0 and 1 lack neighbours on the left; vectors cover pairs
  // 2 .. m-3, where every neighbour exists.
  for (; j < 2 && j < m; ++j) scalarPair(j);
  auto vectorAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+N-1
    const Vec<V> l = V::Load(L + at);
    const Vec<V> d = V::Load(D + at);
    const Vec<V> before = V::Load(L + at - 1);
    const Vec<V> after = V::Load(L + at + 1);
    if (AnyWild<V>(l, d, before, after)) {
      for (std::size_t i = 0; i < N; ++i) scalarPair(at + i);
      return;
    }
    const Vec<V> farBack = V::Load(L + at - 2);
    const Vec<V> farAhead = V::Load(L + at + 2);
    const Interior<V> r = InteriorPairs<V>(l, d, before, after, V::Load(D + at - 1),
                                           V::Load(D + at + 1), &farBack, &farAhead);
    V::StoreInterleaved(out + 2 * at, r.first, r.second);
    if (r.ok != V::kAllLanes)
      for (std::size_t i = 0; i < N; ++i)
        if (!(r.ok & (1u << i))) scalarPair(at + i);
  };
  j = InteriorVectors<N>(j, m, vectorAt);  // out is never in
  for (; j < m; ++j) scalarPair(j);
  if (length % 2 != 0) out[length - 1] = in[length - 1];
}

}  // namespace
}  // namespace wave::kernels

// The end of a decode, written once for every vector set (V: the set's
// lanes, avx2/lanes.hpp, avx512/lanes.hpp): the last horizontal synthesis
// pass, the colour conversion and the packing of one row in a single pass,
// giving the bytes of the row kernels run one after another.
//
// Only bytes leave this kernel, so its samples and R, G, B need not be the
// reference's doubles: it computes them in plain double arithmetic, and the
// byte of a value is the reference's as long as the computed value and the
// reference's double lie on the same side of every rounding boundary
// n + 1/2 (0 and 255 are no boundaries: a sample <= 0 and one in (0, 1/2)
// both give 0, one >= 255 and one in (254.5, 255) both give 255). The
// decisions of the edge-aware rule are taken on the vertical pass's values,
// which are the reference's, with the reference's comparisons, so every
// pair takes the reference's formula.
//
// Error bound. For a pair with operands l, d and neighbours L[j-1], L[j+1]
// let M = |l| + |d| + |L[j-1]| + |L[j+1]| (summed over Y, U and V for a
// colour pixel). A sample computed as fl(fl(a*alpha + b) * C), with C the
// double nearest to k or to 0.2 k (alpha = 4 then, as 0.8 = 4 * 0.2 exactly
// in extended precision too), is within 4.1 * 2^-53 * |alpha a + b| * C of
// the exact formula, and the reference's double within 2^-52 of it: both
// within 2^-50 M. The colour formulas (R and B one FMA each, G two FMAs and
// a product, constants below 2.03) take that to at most 2^-46 M. Values
// farther than E = 2^-40 M' from every boundary therefore give the
// reference's byte, where M' >= M is four times the largest of a plane's
// four operands (a grey row), or twelve times the largest of the three
// planes' twelve (a colour row); on a tame row (see kTameBound) four or
// twelve times the largest operand of the whole row. Pairs that fail the test
// (about 2^-38 of pixels on the 0..255 scale), and vectors whose operands
// are beyond 2^1000, infinite or NaN (as the set's WildLanes sees them), are
// redone by the reference, as are the first two and last two pairs of the
// row and an odd last column.
//
// The sets differ only in their lanes: the same operations in the same
// order, so the same samples, and the same bounds hold for each.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"
#include "kernels/vector/split_constants.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/vector/lane_arithmetic.hpp"
#include "transform/colour_rows.hpp"
#include "transform/haar_pair.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

constexpr simd::Split kFinishLeanFactor =
    simd::TimesDouble(simd::SplitExtended(numeric::portable::kWeight02), numeric::kHaarK);

// Pair j of a row in extended precision: samples 2j and 2j+1 of each plane.
[[gnu::noinline]] void ColourPairReference(const double* const rows[3], std::size_t j,
                                           std::size_t m, std::uint8_t* out) {
  double s[3][2];
  for (int c = 0; c < 3; ++c)
    transform::SynthesisePairOfLine(rows[c], rows[c] + m, j, m, s[c][0], s[c][1]);
  double r[2], g[2], b[2];
  transform::YuvToRgbRow(s[0], s[1], s[2], r, g, b, 2);
  RgbToWordsReference(r, g, b, out + 8 * j, 2);
}
[[gnu::noinline]] void GreyPairReference(const double* row, std::size_t j, std::size_t m,
                                         std::uint8_t* out) {
  double s[2];
  transform::SynthesisePairOfLine(row, row + m, j, m, s[0], s[1]);
  GreyToBytesReference(s, out + 2 * j, 2);
}

// N pairs j .. j+N-1 of one plane (2 <= j, j + N <= m - 2, so every
// neighbour the rule reads exists): their operands and the rule's choices,
// which take no arithmetic (quiet comparisons only), so that wild operands
// are found before any sum could overflow.
template <class V>
struct PairOperands {
  typename V::D l, d, before, after;
  typename V::M leanBack, leanAhead;
};
template <class V>
inline PairOperands<V> Operands(const double* L, const double* D, std::size_t j) {
  PairOperands<V> o;
  o.l = V::Load(L + j);
  o.d = V::Load(D + j);
  o.before = V::Load(L + j - 1);
  o.after = V::Load(L + j + 1);
  // The rule's tests one after another, each under the mask of the ones
  // before it.
  const typename V::M flat = V::IsZero(o.d);
  o.leanBack = V::AndIsZero(flat, V::Load(D + j - 1));
  o.leanBack = V::AndDiffer(o.leanBack, o.l, o.after);
  o.leanBack = V::AndDiffer(o.leanBack, o.after, V::Load(L + j + 2));
  o.leanAhead = V::AndIsZero(flat, V::Load(D + j + 1));
  o.leanAhead = V::AndDiffer(o.leanAhead, o.l, o.before);
  o.leanAhead = V::AndDiffer(o.leanAhead, o.before, V::Load(L + j - 2));
  return o;
}

// A quarter of a bound on the size M of the operands: the largest of their
// four magnitudes.
template <class V>
inline typename V::D QuarterSize(const PairOperands<V>& o) {
  return V::LargerMagnitude(V::LargerMagnitude(o.l, o.d), V::LargerMagnitude(o.before, o.after));
}
// Lanes whose operands' size may pass 2^1000 (a quarter size above 2^998),
// or that are infinite or NaN: wild.
template <class V>
inline typename V::M Wild(const PairOperands<V>& o, typename V::D quarterSize) {
  return V::WildLanes(o.l, o.d, o.before, o.after, quarterSize, 0x1p998);
}

// Both samples of the pairs in plain double arithmetic: plain (l + d) k and
// (l - d) k, leaning (4 l + L[j-1]) 0.2 k and (4 l + L[j+1]) 0.2 k (4 l is
// exact, so one fused operation gives the rounded sum). A flat pair that
// leans neither way takes the plain formula with its zero detail, which is
// its l k up to the sign of a zero.
template <class V>
struct PairSamples {
  typename V::D first, second;
};
template <class V>
inline PairSamples<V> Samples(const PairOperands<V>& o) {
  const auto k = V::Splat(numeric::kHaarK), lean = V::Splat(kFinishLeanFactor.hi);
  const auto four = V::Splat(4.0);
  PairSamples<V> out;
  out.first = V::Select(o.leanBack, V::Mul(V::Add(o.l, o.d), k),
                        V::Mul(V::MulAdd(o.l, four, o.before), lean));
  out.second = V::Select(o.leanAhead, V::Mul(V::Sub(o.l, o.d), k),
                         V::Mul(V::MulAdd(o.l, four, o.after), lean));
  return out;
}

// Bytes of values: clamped to 0..255 and rounded to nearest, each byte in
// the low bits of its 64-bit lane (the higher bits are not zero). Adding
// 1.5 * 2^52 rounds a value of 0..255 to an integer (to nearest, ties to
// even) in the low bits of the sum. `offset` gets each value less its
// nearest integer (exact), |offset| <= 1/2: the value lies within e of a
// rounding boundary n + 1/2 where |offset| >= 1/2 - e. The offset is the
// unclamped value's, so values beyond 0..255 may be seen near a boundary
// they do not have, which costs only a redo.
template <class V>
inline typename V::I Bytes(typename V::D v, typename V::D& offset) {
  const auto c = V::Min(V::Max(v, V::Zero()), V::Splat(255.0));
  offset = V::OffsetFromNearest(v);
  return V::AsIntegers(V::Add(c, V::Splat(0x1.8p52)));
}

// 1/2 - e for e = size * scale: values whose offset from the nearest
// integer reaches it lie within e of a rounding boundary (one fused
// operation; its rounding, 2^-55 at most, is far below e wherever a value
// can be near a boundary).
template <class V>
inline typename V::D NearLimit(typename V::D size, double scale) {
  return V::NegMulAdd(size, V::Splat(scale), V::Splat(0.5));
}
// The lanes whose largest |offset| reaches the limit.
template <class V>
inline typename V::M Near(typename V::D largestOffset, typename V::D limit) {
  return V::AtLeast(largestOffset, limit);
}

template <class V>
struct Rgb {
  typename V::D r, g, b;
};
template <class V>
inline Rgb<V> Colour(typename V::D y, typename V::D u, typename V::D v) {
  Rgb<V> out;
  out.r = V::MulAdd(v, V::Splat(static_cast<double>(numeric::kRFromV)), y);
  out.b = V::MulAdd(u, V::Splat(static_cast<double>(numeric::kBFromU)), y);
  const auto rest =
      V::NegMulAdd(out.b, V::Splat(static_cast<double>(numeric::kYFromB)),
                   V::NegMulAdd(out.r, V::Splat(static_cast<double>(numeric::kYFromR)), y));
  out.g = V::Mul(rest, V::Splat(static_cast<double>(numeric::kGFromRest)));
  return out;
}
// The words 0RGB of the pixels in the low 32 bits of each lane (higher bits
// not zero): every byte below 256, the shifted bytes meet no other. `offset`
// gets the largest |offset| of the three bytes (see Bytes).
template <class V>
inline typename V::I Words(const Rgb<V>& c, typename V::D& offset) {
  typename V::D or_, og, ob;
  const auto r = Bytes<V>(c.r, or_), g = Bytes<V>(c.g, og), b = Bytes<V>(c.b, ob);
  offset = V::LargerMagnitude(V::LargerMagnitude(or_, og), ob);
  return V::Or(V::template ShiftLeft<16>(r), V::template ShiftLeft<8>(g), b);
}

// Rows whose operands are all at most kTameBound in magnitude take the
// tame road: their R, G, B and grey values are below 2^28 in magnitude
// (a sample is at most 1.42 times the bound, a colour at most 4.8 times
// that), so adding 1.5 * 2^52 rounds each to its integer (to nearest, ties
// to even) in the low 32 bits of the sum, which the set's saturating packs
// clamp to 0..255; and one bound M' for the whole row (twelve times the
// largest operand of the three planes, four times a grey row's) serves
// every pixel, so no lane needs its own size or a test for wild operands.
// Other rows take the checked road, lane by lane, and so does every row
// of a set whose lanes size a pixel and test it for wild operands in a few
// operations (V::kBoundsRows false: AVX-512's vrangepd and vreducepd make
// the checked road cheaper than a pass over the row first).
constexpr double kTameBound = 0x1p24;

// The bits of a bound on the magnitudes of count doubles at p (above
// kTameBound's where one is infinite or NaN).
template <class V>
inline std::uint64_t MagnitudeBoundBits(const double* p, std::size_t count) {
  constexpr unsigned N = V::kLanes;
  typename V::I even = V::NoMagnitude(), odd = V::NoMagnitude();
  std::size_t i = 0;
  for (; i + 2 * N <= count; i += 2 * N) {
    even = V::MaxMagnitudeBits(even, V::Load(p + i));
    odd = V::MaxMagnitudeBits(odd, V::Load(p + i + N));
  }
  if (i + N <= count) {
    even = V::MaxMagnitudeBits(even, V::Load(p + i));
    i += N;
  }
  std::uint64_t bits = std::max(V::MagnitudeBoundBits(even), V::MagnitudeBoundBits(odd));
  for (; i < count; ++i)
    bits = std::max<std::uint64_t>(bits, std::bit_cast<std::uint64_t>(p[i]) & 0x7FFFFFFFFFFFFFFFull);
  return bits;
}

// The integers nearest to values of magnitude below 2^31 (ties to even),
// in the low 32 bits of each lane, and in `offset` each value less its
// integer n, exactly: |v - n| <= 1/2 and n is 0 or within a factor 2 of v
// (Sterbenz). The value lies within e of a rounding boundary n + 1/2 where
// |offset| >= 1/2 - e; values beyond 0..255 may be seen near a boundary
// they do not have, which costs only a redo.
template <class V>
inline typename V::I Rounded(typename V::D v, typename V::D& offset) {
  const auto magic = V::Splat(0x1.8p52);
  const auto sum = V::Add(v, magic);
  offset = V::Sub(v, V::Sub(sum, magic));
  return V::AsIntegers(sum);
}

template <class V>
void FinishColourRow(const double* y, const double* u, const double* v, std::uint8_t* out,
                     std::size_t width) {
  constexpr unsigned N = V::kLanes;
  const std::size_t m = width / 2;
  const double* const rows[3] = {y, u, v};
  std::size_t j = 0;
  for (; j < 2 && j < m; ++j) ColourPairReference(rows, j, m, out);
  auto redoLanes = [&](std::size_t at, unsigned redo) {
    for (std::size_t i = 0; i < N; ++i)
      if (redo & (1u << i)) ColourPairReference(rows, at + i, m, out);
  };
  const std::uint64_t boundBits =
      !V::kBoundsRows || m < N + 4 ? ~std::uint64_t{0}
                : std::max({MagnitudeBoundBits<V>(y, 2 * m), MagnitudeBoundBits<V>(u, 2 * m),
                            MagnitudeBoundBits<V>(v, 2 * m)});
  if (boundBits <= std::bit_cast<std::uint64_t>(kTameBound)) {
    // Twelve times the bound bounds every pixel's M.
    const auto limit = V::Splat(0.5 - 3 * 0x1p-38 * std::bit_cast<double>(boundBits));
    auto tameAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+N-1
      const PairSamples<V> sy = Samples(Operands<V>(y, y + m, at)),
                           su = Samples(Operands<V>(u, u + m, at)),
                           sv = Samples(Operands<V>(v, v + m, at));
      const Rgb<V> first = Colour<V>(sy.first, su.first, sv.first);
      const Rgb<V> second = Colour<V>(sy.second, su.second, sv.second);
      typename V::D o[6];
      const auto rFirst = Rounded<V>(first.r, o[0]), gFirst = Rounded<V>(first.g, o[1]),
                 bFirst = Rounded<V>(first.b, o[2]), rSecond = Rounded<V>(second.r, o[3]),
                 gSecond = Rounded<V>(second.g, o[4]), bSecond = Rounded<V>(second.b, o[5]);
      const auto largest = V::Max(V::Max(V::Max(V::Abs(o[0]), V::Abs(o[1])), V::Abs(o[2])),
                                  V::Max(V::Max(V::Abs(o[3]), V::Abs(o[4])), V::Abs(o[5])));
      const unsigned redo = V::Bits(Near<V>(largest, limit));
      V::StoreClampedPixels(out + 8 * at, V::Interleave32(rFirst, rSecond),
                            V::Interleave32(gFirst, gSecond), V::Interleave32(bFirst, bSecond));
      if (redo) redoLanes(at, redo);
    };
    j = InteriorVectors<N>(j, m, tameAt);
  } else {
    auto checkedAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+N-1
      const PairOperands<V> oy = Operands<V>(y, y + m, at), ou = Operands<V>(u, u + m, at),
                            ov = Operands<V>(v, v + m, at);
      const auto qy = QuarterSize(oy), qu = QuarterSize(ou), qv = QuarterSize(ov);
      // Each plane tested before the three are added (their sum could
      // overflow).
      const auto largest = V::LargerMagnitude(V::LargerMagnitude(qy, qu), qv);
      if (V::Bits(V::Or(V::Or(Wild(oy, largest), Wild(ou, largest)), Wild(ov, largest)))) {
        redoLanes(at, V::kAllLanes);
        return;
      }
      // Three times the largest plane's quarter size bounds the sum of the
      // three.
      const auto limit = NearLimit<V>(largest, 3 * 0x1p-38);
      const PairSamples<V> sy = Samples(oy), su = Samples(ou), sv = Samples(ov);
      const Rgb<V> first = Colour<V>(sy.first, su.first, sv.first);
      const Rgb<V> second = Colour<V>(sy.second, su.second, sv.second);
      typename V::D offFirst, offSecond;
      const auto firstWords = Words(first, offFirst), secondWords = Words(second, offSecond);
      const unsigned redo = V::Bits(Near<V>(V::LargerMagnitude(offFirst, offSecond), limit));
      V::StoreWords(out + 8 * at, V::Interleave32(firstWords, secondWords));
      if (redo) redoLanes(at, redo);
    };
    j = InteriorVectors<N>(j, m, checkedAt);
  }
  for (; j < m; ++j) ColourPairReference(rows, j, m, out);
  if (width % 2 != 0) {  // the last column belongs to no pair: copied
    double r, g, b;
    transform::YuvToRgbRow(y + width - 1, u + width - 1, v + width - 1, &r, &g, &b, 1);
    RgbToWordsReference(&r, &g, &b, out + 4 * (width - 1), 1);
  }
}

template <class V>
void FinishGreyRow(const double* row, std::uint8_t* out, std::size_t width) {
  constexpr unsigned N = V::kLanes;
  const std::size_t m = width / 2;
  std::size_t j = 0;
  for (; j < 2 && j < m; ++j) GreyPairReference(row, j, m, out);
  auto redoLanes = [&](std::size_t at, unsigned redo) {
    for (std::size_t i = 0; i < N; ++i)
      if (redo & (1u << i)) GreyPairReference(row, at + i, m, out);
  };
  const std::uint64_t boundBits =
      !V::kBoundsRows || m < N + 4 ? ~std::uint64_t{0} : MagnitudeBoundBits<V>(row, 2 * m);
  if (boundBits <= std::bit_cast<std::uint64_t>(kTameBound)) {
    // Four times the bound bounds every pixel's M.
    const auto limit = V::Splat(0.5 - 0x1p-38 * std::bit_cast<double>(boundBits));
    auto tameAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+N-1
      const PairSamples<V> s = Samples(Operands<V>(row, row + m, at));
      typename V::D offFirst, offSecond;
      const auto first = Rounded<V>(s.first, offFirst), second = Rounded<V>(s.second, offSecond);
      const unsigned redo =
          V::Bits(Near<V>(V::Max(V::Abs(offFirst), V::Abs(offSecond)), limit));
      V::StoreClampedBytes(out + 2 * at, V::Interleave32(first, second));
      if (redo) redoLanes(at, redo);
    };
    j = InteriorVectors<N>(j, m, tameAt);
  } else {
    auto checkedAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+N-1
      const PairOperands<V> o = Operands<V>(row, row + m, at);
      const auto quarterSize = QuarterSize(o);
      if (V::Bits(Wild(o, quarterSize))) {
        redoLanes(at, V::kAllLanes);
        return;
      }
      const auto limit = NearLimit<V>(quarterSize, 0x1p-38);
      const PairSamples<V> s = Samples(o);
      typename V::D offFirst, offSecond;
      const auto first = Bytes<V>(s.first, offFirst), second = Bytes<V>(s.second, offSecond);
      const unsigned redo = V::Bits(Near<V>(V::LargerMagnitude(offFirst, offSecond), limit));
      V::StoreBytesOfWords(out + 2 * at, V::Interleave32(first, second));
      if (redo) redoLanes(at, redo);
    };
    j = InteriorVectors<N>(j, m, checkedAt);
  }
  for (; j < m; ++j) GreyPairReference(row, j, m, out);
  if (width % 2 != 0) GreyToBytesReference(row + width - 1, out + width - 1, 1);
}

}  // namespace
}  // namespace wave::kernels

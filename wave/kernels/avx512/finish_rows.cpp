// AVX-512 end of a decode: the last horizontal synthesis pass, the colour
// conversion and the packing of one row in a single pass, giving the bytes
// of the row kernels run one after another.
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
// planes' twelve (a colour row). Pairs that fail the test
// (about 2^-38 of pixels on the 0..255 scale), and vectors whose operands
// are beyond 2^1000, infinite or NaN, are redone by the reference, as are
// the first two and last two pairs of the row and an odd last column.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/avx2/exact.hpp"
#include "kernels/avx512/exact.hpp"
#include "transform/haar_pair.hpp"

namespace wave::kernels {

namespace {

using namespace simd512;

// The zero-masking forms with every lane set stand for the plain
// intrinsics, whose undefined pass-through GCC 12 reports as uninitialised.
constexpr __mmask8 kAll = 0xFF;

constexpr simd::Split kLeanFactor =
    simd::TimesDouble(simd::SplitExtended(numeric::kWeight02), numeric::kHaarK);

// Pair j of a row in extended precision: samples 2j and 2j+1 of each plane.
[[gnu::noinline]] void ColourPairReference(const double* const rows[3], std::size_t j, std::size_t m,
                         std::uint8_t* out) {
  double s[3][2];
  for (int c = 0; c < 3; ++c)
    transform::SynthesisePairOfLine(rows[c], rows[c] + m, j, m, s[c][0], s[c][1]);
  double r[2], g[2], b[2];
  transform::YuvToRgbRow(s[0], s[1], s[2], r, g, b, 2);
  RgbToWordsReference(r, g, b, out + 8 * j, 2);
}
[[gnu::noinline]] void GreyPairReference(const double* row, std::size_t j, std::size_t m, std::uint8_t* out) {
  double s[2];
  transform::SynthesisePairOfLine(row, row + m, j, m, s[0], s[1]);
  GreyToBytesReference(s, out + 2 * j, 2);
}


// Eight pairs j .. j+7 of one plane (2 <= j, j + 8 <= m - 2, so every
// neighbour the rule reads exists): their operands and the rule's choices,
// which take no arithmetic (quiet comparisons only), so that wild operands
// are found before any sum could overflow.
struct PairOperands {
  __m512d l, d, before, after;
  __mmask8 flat, leanBack, leanAhead;
};
inline PairOperands Operands(const double* L, const double* D, std::size_t j) {
  PairOperands o;
  o.l = _mm512_loadu_pd(L + j);
  o.d = _mm512_loadu_pd(D + j);
  o.before = _mm512_loadu_pd(L + j - 1);
  o.after = _mm512_loadu_pd(L + j + 1);
  // The rule's tests one after another, each under the mask of the ones
  // before it.
  const __m512d zero = _mm512_setzero_pd();
  o.flat = IsZero(o.d);
  o.leanBack = _mm512_mask_cmp_pd_mask(o.flat, _mm512_loadu_pd(D + j - 1), zero, _CMP_EQ_OQ);
  o.leanBack = _mm512_mask_cmp_pd_mask(o.leanBack, o.l, o.after, _CMP_NEQ_UQ);
  o.leanBack =
      _mm512_mask_cmp_pd_mask(o.leanBack, o.after, _mm512_loadu_pd(L + j + 2), _CMP_NEQ_UQ);
  o.leanAhead = _mm512_mask_cmp_pd_mask(o.flat, _mm512_loadu_pd(D + j + 1), zero, _CMP_EQ_OQ);
  o.leanAhead = _mm512_mask_cmp_pd_mask(o.leanAhead, o.l, o.before, _CMP_NEQ_UQ);
  o.leanAhead =
      _mm512_mask_cmp_pd_mask(o.leanAhead, o.before, _mm512_loadu_pd(L + j - 2), _CMP_NEQ_UQ);
  return o;
}

// A quarter of a bound on the size M of the operands: the largest of their
// four magnitudes (a NaN stays NaN).
inline __m512d QuarterSize(const PairOperands& o) {
  return LargestMagnitude(o.l, o.d, o.before, o.after);
}

// Both samples of the pairs in plain double arithmetic. A flat pair that
// leans neither way takes the plain formula with its zero detail (l + 0) k,
// which is its l k up to the sign of a zero.
struct PairSamples {
  __m512d first, second;
};
inline PairSamples Samples(const PairOperands& o) {
  const __m512d k = Splat(numeric::kHaarK), lean = Splat(kLeanFactor.hi);
  const __m512d four = Splat(4.0);
  // first = (alpha l + b) * C: plain (l + d) k, leaning (4 l + L[j-1]) 0.2 k.
  const __m512d bFirst = _mm512_mask_mov_pd(o.d, o.leanBack, o.before);
  const __m512d bSecond = _mm512_mask_mov_pd(Negate(o.d), o.leanAhead, o.after);
  const __m512d aFirst = _mm512_mask_mul_pd(o.l, o.leanBack, o.l, four);
  const __m512d aSecond = _mm512_mask_mul_pd(o.l, o.leanAhead, o.l, four);
  PairSamples out;
  out.first =
      _mm512_mul_pd(_mm512_add_pd(aFirst, bFirst), _mm512_mask_blend_pd(o.leanBack, k, lean));
  out.second =
      _mm512_mul_pd(_mm512_add_pd(aSecond, bSecond), _mm512_mask_blend_pd(o.leanAhead, k, lean));
  return out;
}

// Lanes whose operands' size may pass 2^1000 (a quarter size above 2^998),
// or that are infinite or NaN: wild.
inline __mmask8 Wild(__m512d quarterSize) {
  return _mm512_cmp_pd_mask(quarterSize, Splat(0x1p998), _CMP_NLE_UQ);
}

// Bytes of values: clamped to 0..255 and rounded to nearest, each byte in
// the low bits of its 64-bit lane (the higher bits are not zero). Adding
// 1.5 * 2^52 rounds a value of 0..255 to an integer (to nearest, ties to
// even) in the low bits of the sum. `offset` gets each value less its
// nearest integer (vreducepd, exact), |offset| <= 1/2: the value lies within
// e of a rounding boundary n + 1/2 where |offset| >= 1/2 - e. The offset is
// the unclamped value's, so values beyond 0..255 may be seen near a
// boundary they do not have, which costs only a redo.
inline __m512i Bytes(__m512d v, __m512d& offset) {
  const __m512d magic = Splat(0x1.8p52);
  const __m512d c =
      _mm512_maskz_min_pd(kAll, _mm512_maskz_max_pd(kAll, v, _mm512_setzero_pd()), Splat(255.0));
  offset = _mm512_maskz_reduce_pd(kAll, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm512_castpd_si512(_mm512_add_pd(c, magic));
}

// 1/2 - e for e = size * scale: values whose offset from the nearest
// integer reaches it lie within e of a rounding boundary (one fused
// operation; its rounding, 2^-55 at most, is far below e wherever a value
// can be near a boundary).
inline __m512d NearLimit(__m512d size, double scale) {
  return _mm512_fnmadd_pd(size, Splat(scale), Splat(0.5));
}
// The lanes whose largest |offset| reaches the limit.
inline __mmask8 Near(__m512d largestOffset, __m512d limit) {
  return _mm512_cmp_pd_mask(largestOffset, limit, _CMP_GE_OQ);
}

struct Rgb {
  __m512d r, g, b;
};
inline Rgb Colour(__m512d y, __m512d u, __m512d v) {
  Rgb out;
  out.r = _mm512_fmadd_pd(v, Splat(static_cast<double>(numeric::kRFromV)), y);
  out.b = _mm512_fmadd_pd(u, Splat(static_cast<double>(numeric::kBFromU)), y);
  const __m512d rest =
      _mm512_fnmadd_pd(out.b, Splat(static_cast<double>(numeric::kYFromB)),
                       _mm512_fnmadd_pd(out.r, Splat(static_cast<double>(numeric::kYFromR)), y));
  out.g = _mm512_mul_pd(rest, Splat(static_cast<double>(numeric::kGFromRest)));
  return out;
}
// The words 0RGB of the pixels in the low 32 bits of each lane (higher bits
// not zero): every byte below 256, the shifted bytes meet no other. `offset`
// gets the largest |offset| of the three bytes (see Bytes).
inline __m512i Words(const Rgb& c, __m512d& offset) {
  __m512d or_, og, ob;
  const __m512i r = Bytes(c.r, or_), g = Bytes(c.g, og), b = Bytes(c.b, ob);
  offset = LargerMagnitude(LargerMagnitude(or_, og), ob);
  return _mm512_ternarylogic_epi64(_mm512_maskz_slli_epi64(kAll, r, 16),
                                   _mm512_maskz_slli_epi64(kAll, g, 8), b, 0xFE);  // r | g | b
}
// Sixteen 32-bit values, the low halves of the lanes of first and second
// interleaved: first[0], second[0], first[1], ...
inline __m512i Interleave(__m512i first, __m512i second) {
  return _mm512_mask_blend_epi32(0xAAAA, first, _mm512_maskz_slli_epi64(kAll, second, 32));
}

}  // namespace

void FinishColourRowAvx512(const double* y, const double* u, const double* v, std::uint8_t* out,
                           std::size_t width, double* scratch) {
  const std::size_t m = width / 2;
  if (m < 10) return FinishColourRowAvx2(y, u, v, out, width, scratch);
  const double* const rows[3] = {y, u, v};
  std::size_t j = 0;
  for (; j < 2; ++j) ColourPairReference(rows, j, m, out);
  auto vectorAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+7
    const PairOperands oy = Operands(y, y + m, at), ou = Operands(u, u + m, at),
                       ov = Operands(v, v + m, at);
    const __m512d qy = QuarterSize(oy), qu = QuarterSize(ou), qv = QuarterSize(ov);
    // Each plane tested before the three are added (their sum could
    // overflow).
    if (Wild(LargerMagnitude(LargerMagnitude(qy, qu), qv))) {
      for (std::size_t i = 0; i < 8; ++i) ColourPairReference(rows, at + i, m, out);
      return;
    }
    // Three times the largest plane's quarter size bounds the sum of the
    // three.
    const __m512d limit = NearLimit(LargerMagnitude(LargerMagnitude(qy, qu), qv), 3 * 0x1p-38);
    const PairSamples sy = Samples(oy), su = Samples(ou), sv = Samples(ov);
    const Rgb first = Colour(sy.first, su.first, sv.first);
    const Rgb second = Colour(sy.second, su.second, sv.second);
    __m512d offFirst, offSecond;
    const __m512i firstWords = Words(first, offFirst), secondWords = Words(second, offSecond);
    const __mmask8 redo = Near(LargerMagnitude(offFirst, offSecond), limit);
    _mm512_storeu_si512(out + 8 * at, Interleave(firstWords, secondWords));
    if (redo)
      for (std::size_t i = 0; i < 8; ++i)
        if (redo & (1u << i)) ColourPairReference(rows, at + i, m, out);
  };
  j = InteriorVectors(j, m, vectorAt);
  for (; j < m; ++j) ColourPairReference(rows, j, m, out);
  if (width % 2 != 0) {  // the last column belongs to no pair: copied
    double r, g, b;
    transform::YuvToRgbRow(y + width - 1, u + width - 1, v + width - 1, &r, &g, &b, 1);
    RgbToWordsReference(&r, &g, &b, out + 4 * (width - 1), 1);
  }
}

void FinishGreyRowAvx512(const double* row, std::uint8_t* out, std::size_t width,
                         double* scratch) {
  const std::size_t m = width / 2;
  if (m < 10) return FinishGreyRowAvx2(row, out, width, scratch);
  std::size_t j = 0;
  for (; j < 2; ++j) GreyPairReference(row, j, m, out);
  auto vectorAt = [&](std::size_t at) __attribute__((always_inline)) {  // pairs at .. at+7
    const PairOperands o = Operands(row, row + m, at);
    const __m512d quarterSize = QuarterSize(o);
    if (Wild(quarterSize)) {
      for (std::size_t i = 0; i < 8; ++i) GreyPairReference(row, at + i, m, out);
      return;
    }
    const __m512d limit = NearLimit(quarterSize, 0x1p-38);
    const PairSamples s = Samples(o);
    __m512d offFirst, offSecond;
    const __m512i first = Bytes(s.first, offFirst), second = Bytes(s.second, offSecond);
    const __mmask8 redo = Near(LargerMagnitude(offFirst, offSecond), limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at),
                     _mm512_maskz_cvtepi32_epi8(0xFFFF, Interleave(first, second)));
    if (redo)
      for (std::size_t i = 0; i < 8; ++i)
        if (redo & (1u << i)) GreyPairReference(row, at + i, m, out);
  };
  j = InteriorVectors(j, m, vectorAt);
  for (; j < m; ++j) GreyPairReference(row, j, m, out);
  if (width % 2 != 0) GreyToBytesReference(row + width - 1, out + width - 1, 1);
}

}  // namespace wave::kernels

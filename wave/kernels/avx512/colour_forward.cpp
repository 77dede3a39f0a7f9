// AVX-512 colour row kernels of the encoders: Y, U and V (or one of them)
// for eight samples at once, the same doubles bit for bit as the x87 kernel.
//
// Each formula's exact value X is formed as a sum of doubles with
// error-free transformations (the extended constants split into two
// doubles, products by FMA, sums by TwoSum), and X + m and X - m are
// rounded; where the two agree, that double is the stored result. m covers
// every rounding of the x87 kernel to 64 bits:
//   Y = (r*cR + g*cG) + b*cB: three products and two sums, each moved by at
//     most 2^-64 of M = |r*cR| + |g*cG| + |b*cB|; m = 1.5 * 2^-62 * M.
//   U = (b - y) * cU, V = (r - y) * cV from the stored y: a difference and a
//     product, at most 2^-63 |X| together; m = 2^-62 |b - y| * cU.
// Lanes where the roundings differ (about one pixel in a hundred for
// random samples, a few in a thousand per formula) are recomputed whole by
// the scalar reference. Exact zeros (all
// three inputs zero for Y, b = y for U) take the sign of the double
// arithmetic, which is the x87 kernel's. Vectors with an input above 2^1000,
// infinite or NaN, or non-zero below 2^-900, go to the reference whole:
// with the others every intermediate is finite, and every product's error
// term a normal double or zero.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"
#include "transform/colour_rows.hpp"
#include "kernels/encode_kernels.hpp"
#include "kernels/avx2/exact.hpp"
#include "kernels/avx512/exact.hpp"
#include "kernels/avx512/rgb_bytes.hpp"

namespace wave::kernels {

namespace {

using namespace simd512;
using simd::Split;

constexpr Split kR = simd::SplitExtended(numeric::kYFromR);
constexpr Split kG = simd::SplitExtended(numeric::kYFromG);
constexpr Split kB = simd::SplitExtended(numeric::kYFromB);
constexpr Split kU = simd::SplitExtended(numeric::kUScale);
constexpr Split kV = simd::SplitExtended(numeric::kVScale);

constexpr std::int64_t kBitsTiny = 0x07B0000000000000LL;  // 2^-900
constexpr std::int64_t kBitsHuge = 0x7E70000000000000LL;  // 2^1000

// Lanes that are huge, infinite, NaN, or tiny but not zero.
inline __mmask8 OutOfRange(__m512d v) {
  const __m512i bits =
      _mm512_and_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL));
  return _mm512_cmpgt_epu64_mask(bits, _mm512_set1_epi64(kBitsHuge)) |
         _mm512_cmplt_epu64_mask(_mm512_sub_epi64(bits, _mm512_set1_epi64(1)),
                                 _mm512_set1_epi64(kBitsTiny - 1));
}

// v * w as p + e, to about 2^-105 of it.
inline void Product(__m512d v, Split w, __m512d& p, __m512d& e) {
  const __m512d wh = Splat(w.hi);
  p = _mm512_mul_pd(v, wh);
  e = _mm512_fmadd_pd(v, Splat(w.lo), _mm512_fmsub_pd(v, wh, p));
}

// Y of bytes needs no rounding but the last. Each constant is cut at
// 2^-45 into hi (at most 45 bits) and lo (the remaining bits below 2^-45,
// at most 22 of them). A byte times hi is then a whole multiple of 2^-45
// below 2^8, and the sum of the three such products too: every partial sum
// fits the 53 bits of a double, so the FMAs chaining them round nothing.
// Likewise the lo products and their sum are multiples of 2^-67 below
// 2^-35. hi + lo, rounded once, is therefore the double nearest the exact Y,
// which is the reference's on every colour (the kernel tests check all
// 2^24 of them: none lies close enough to a midpoint between doubles for
// the reference's roundings to 64 bits to matter).
constexpr Split CutAt2ToMinus45(long double v) {
  const long double units = v * 0x1p45L;
  const double hi = static_cast<double>(static_cast<long long>(units)) * 0x1p-45;
  return {hi, static_cast<double>(v - static_cast<long double>(hi))};
}
constexpr Split kByteR = CutAt2ToMinus45(numeric::kYFromR);
constexpr Split kByteG = CutAt2ToMinus45(numeric::kYFromG);
constexpr Split kByteB = CutAt2ToMinus45(numeric::kYFromB);
static_assert(static_cast<long double>(kByteR.hi) + kByteR.lo == numeric::kYFromR &&
              static_cast<long double>(kByteG.hi) + kByteG.lo == numeric::kYFromG &&
              static_cast<long double>(kByteB.hi) + kByteB.lo == numeric::kYFromB);

inline __m512d LumaOfBytes(__m512d r, __m512d g, __m512d b) {
  const __m512d hi = _mm512_fmadd_pd(
      b, Splat(kByteB.hi), _mm512_fmadd_pd(g, Splat(kByteG.hi), _mm512_mul_pd(r, Splat(kByteR.hi))));
  const __m512d lo = _mm512_fmadd_pd(
      b, Splat(kByteB.lo), _mm512_fmadd_pd(g, Splat(kByteG.lo), _mm512_mul_pd(r, Splat(kByteR.lo))));
  return _mm512_add_pd(hi, lo);
}

inline __m512d Luma(__m512d r, __m512d g, __m512d b, __mmask8& bad) {
  __m512d p1, e1, p2, e2, p3, e3;
  Product(r, kR, p1, e1);
  Product(g, kG, p2, e2);
  Product(b, kB, p3, e3);
  __m512d s1, t1, s2, t2;
  TwoSum(p1, p2, s1, t1);
  TwoSum(s1, p3, s2, t2);
  const __m512d lo = _mm512_add_pd(_mm512_add_pd(t1, t2), _mm512_add_pd(_mm512_add_pd(e1, e2), e3));
  const __m512d size = _mm512_add_pd(_mm512_add_pd(Abs(p1), Abs(p2)), Abs(p3));
  const __m512d m = _mm512_mul_pd(size, Splat(0x1.8p-62));
  const __m512d up = _mm512_add_pd(s2, _mm512_add_pd(lo, m));
  const __m512d down = _mm512_add_pd(s2, _mm512_sub_pd(lo, m));
  const __mmask8 nonZero = _mm512_cmp_pd_mask(size, _mm512_setzero_pd(), _CMP_NEQ_UQ);
  bad |= _mm512_mask_cmp_pd_mask(nonZero, up, down, _CMP_NEQ_UQ);
  return _mm512_mask_mov_pd(s2, nonZero, up);
}

// (c - y) * w, with c - y rounded to 64 bits first. From a byte c, c - y
// needs no rounding (c is a whole number below 2^8 and y a double of at
// least 0.11 or zero, so the difference spans at most 64 bits), and the
// margin need only cover the product's rounding. Nor is a zero difference
// special from bytes: c = y gives +0 (never -0), for which the sum and its
// bounds are all +0, the reference's zero.
template <bool FromBytes = false>
inline __m512d Difference(__m512d c, __m512d y, Split w, __mmask8& bad) {
  __m512d d, dt;
  TwoSum(c, Negate(y), d, dt);
  const __m512d wh = Splat(w.hi);
  const __m512d corr = _mm512_fmadd_pd(dt, wh, _mm512_mul_pd(d, Splat(w.lo)));
  const __m512d m = _mm512_mul_pd(Abs(d), Splat(w.hi * (FromBytes ? 0x1p-63 : 0x1p-62)));
  const __m512d up = _mm512_fmadd_pd(d, wh, _mm512_add_pd(corr, m));
  const __m512d down = _mm512_fmadd_pd(d, wh, _mm512_sub_pd(corr, m));
  if constexpr (FromBytes) {
    bad |= _mm512_cmp_pd_mask(up, down, _CMP_NEQ_UQ);
    return up;
  }
  const __mmask8 nonZero = _mm512_cmp_pd_mask(d, _mm512_setzero_pd(), _CMP_NEQ_UQ);
  bad |= _mm512_mask_cmp_pd_mask(nonZero, up, down, _CMP_NEQ_UQ);
  return _mm512_mask_mov_pd(d, nonZero, up);
}

// The rows of RgbToYuvRowAvx512 (Channel -1: out[0..2] take Y, U, V) or of
// RgbToChannelRowAvx512 (Channel 0, 1 or 2: out[0] takes that output alone,
// and only what it needs is computed).
template <int Channel>
void ColourRows(const double* red, const double* green, const double* blue,
                double* const out[3], std::size_t count) {
  constexpr int kOutputs = Channel < 0 ? 3 : 1;
  // The scalar reference for n elements from element `at`.
  auto reference = [&](const double* r, const double* g, const double* b, std::size_t at,
                       std::size_t n) {
    if constexpr (Channel < 0)
      transform::RgbToYuvRow(r, g, b, out[0] + at, out[1] + at, out[2] + at, n);
    else
      transform::RgbToChannelRow(r, g, b, out[0] + at, n, Channel);
  };
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d r = _mm512_loadu_pd(red + i);
    const __m512d g = _mm512_loadu_pd(green + i);
    const __m512d b = _mm512_loadu_pd(blue + i);
    if (OutOfRange(r) | OutOfRange(g) | OutOfRange(b)) {
      reference(red + i, green + i, blue + i, i, 8);
      continue;
    }
    __mmask8 bad = 0;
    __m512d results[3];
    results[0] = Luma(r, g, b, bad);
    if constexpr (Channel < 0) {
      results[1] = Difference(b, results[0], kU, bad);
      results[2] = Difference(r, results[0], kV, bad);
    } else if constexpr (Channel == 1) {
      results[0] = Difference(b, results[0], kU, bad);
    } else if constexpr (Channel == 2) {
      results[0] = Difference(r, results[0], kV, bad);
    }
    if (bad == 0) {
      for (int o = 0; o < kOutputs; ++o) _mm512_storeu_pd(out[o] + i, results[o]);
      continue;
    }
    // The outputs may overwrite the inputs: the reference works from copies.
    alignas(64) double rs[8], gs[8], bs[8];
    _mm512_store_pd(rs, r);
    _mm512_store_pd(gs, g);
    _mm512_store_pd(bs, b);
    for (int o = 0; o < kOutputs; ++o) _mm512_storeu_pd(out[o] + i, results[o]);
    for (unsigned lane = 0; lane < 8; ++lane)
      if (bad & (1u << lane)) reference(rs + lane, gs + lane, bs + lane, i + lane, 1);
  }
  if (i < count) reference(red + i, green + i, blue + i, i, count - i);
}

}  // namespace

// Sixteen pixels (48 bytes) at a time: widened, gathered per channel by
// permutes and converted (exactly) to doubles, then Y, U and V as
// ColourRows computes them (Y by LumaOfBytes, exact but for its one
// rounding; U and V by Difference with the margin of one rounding). Bytes
// need no range test: every operand is finite, and every one that is not
// zero (samples, Y, B - Y, R - Y) is at least 2^-60 in size.
void RgbBytesToYuvRowAvx512(const std::uint8_t* pixels, double* y, double* u, double* v,
                            std::size_t count) {
  const ChannelIndices red = IndicesOf(0), green = IndicesOf(1), blue = IndicesOf(2);
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m512i bytes[3];
    LoadSixteenPixels(pixels + 3 * x, bytes);
    __m512d r[2], g[2], b[2];
    ChannelOf(red, bytes, r);
    ChannelOf(green, bytes, g);
    ChannelOf(blue, bytes, b);
    // Each half in its own call with constant indices, so that the
    // channels stay in registers.
    auto half = [&](std::size_t at, __m512d red8, __m512d green8, __m512d blue8) {
      __mmask8 bad = 0;
      const __m512d luma = LumaOfBytes(red8, green8, blue8);
      _mm512_storeu_pd(y + at, luma);
      _mm512_storeu_pd(u + at, Difference<true>(blue8, luma, kU, bad));
      _mm512_storeu_pd(v + at, Difference<true>(red8, luma, kV, bad));
      for (unsigned lane = 0; bad != 0; ++lane, bad = static_cast<__mmask8>(bad >> 1))
        if (bad & 1u)
          transform::RgbBytesToYuvRow(pixels + 3 * (at + lane), y + at + lane, u + at + lane,
                                      v + at + lane, 1);
    };
    half(x, r[0], g[0], b[0]);
    half(x + 8, r[1], g[1], b[1]);
  }
  if (x < count) transform::RgbBytesToYuvRow(pixels + 3 * x, y + x, u + x, v + x, count - x);
}

void RgbToYuvRowAvx512(const double* red, const double* green, const double* blue, double* y,
                       double* u, double* v, std::size_t count) {
  double* const out[3] = {y, u, v};
  ColourRows<-1>(red, green, blue, out, count);
}

void RgbToChannelRowAvx512(const double* red, const double* green, const double* blue,
                           double* out, std::size_t count, int channel) {
  double* const outs[3] = {out, nullptr, nullptr};
  if (channel == 0) return ColourRows<0>(red, green, blue, outs, count);
  if (channel == 1) return ColourRows<1>(red, green, blue, outs, count);
  ColourRows<2>(red, green, blue, outs, count);
}

}  // namespace wave::kernels

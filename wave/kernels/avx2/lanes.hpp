// The vector operations the shared kernels (wave/kernels/vector/) are
// written in, on four double lanes of AVX2 + FMA. A lane mask is a vector
// whose lanes are all ones or all zeros. Only for files compiled with
// -mavx2 -mfma (the avx2/ kernels).
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernels/decode_kernels.hpp"
#include "quantise/group_kernels.hpp"
#include "transform/colour_rows.hpp"

namespace wave::kernels {

struct Avx2Lanes {
  using D = __m256d;  // four doubles
  using M = __m256d;  // a lane mask
  using I = __m256i;  // four 64-bit integers
  static constexpr unsigned kLanes = 4;
  static constexpr unsigned kAllLanes = 0xF;
  // The row end bounds a whole row once rather than each pixel
  // (finish_rows.hpp): its size and wild tests of a pixel take some twenty operations.
  static constexpr bool kBoundsRows = true;
  // What takes the columns of a row that fill no vector: the references.
  static constexpr auto kNarrowerPair = SynthesisePairReference;
  static constexpr auto kNarrowerYuvToRgbRow = transform::YuvToRgbRow;
  static constexpr auto kNarrowerDequantizeRow = quantise::DequantizeRow;
  static constexpr auto kNarrowerDequantizeRow16 = DequantizeRow16Reference;

  static D Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, D v) { _mm256_storeu_pd(p, v); }
  static D Splat(double v) { return _mm256_set1_pd(v); }
  static D Zero() { return _mm256_setzero_pd(); }

  static D Add(D a, D b) { return _mm256_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D MulAdd(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }      // a b + c
  static D NegMulAdd(D a, D b, D c) { return _mm256_fnmadd_pd(a, b, c); }  // c - a b
  static D MulSub(D a, D b, D c) { return _mm256_fmsub_pd(a, b, c); }      // a b - c
  static D Min(D a, D b) { return _mm256_min_pd(a, b); }
  static D Max(D a, D b) { return _mm256_max_pd(a, b); }
  static D Abs(D v) {
    return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
  }
  static D Negate(D v) { return _mm256_xor_pd(v, Splat(-0.0)); }

  // Quiet comparisons (a NaN compares unequal and raises nothing).
  static M IsZero(D v) { return _mm256_cmp_pd(v, Zero(), _CMP_EQ_OQ); }
  static M AndIsZero(M m, D v) { return _mm256_and_pd(m, IsZero(v)); }
  static M AndDiffer(M m, D a, D b) { return _mm256_and_pd(m, _mm256_cmp_pd(a, b, _CMP_NEQ_UQ)); }
  static M AtLeast(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  // a >= b, raising invalid-operation on a NaN as C++'s >= does.
  static M AtLeastSignalling(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OS); }
  static M AllSet() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
  static M NoneSet() { return Zero(); }
  static M Equal(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static M Above(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  // True when every lane of a and b is +0 or -0.
  static bool AllZero(D a, D b) {
    return _mm256_testz_si256(_mm256_castpd_si256(_mm256_or_pd(a, b)),
                              _mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)) != 0;
  }
  static M And(M a, M b) { return _mm256_and_pd(a, b); }
  static M Or(M a, M b) { return _mm256_or_pd(a, b); }
  static unsigned Bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  // b where m is set, a elsewhere.
  static D Select(M m, D a, D b) { return _mm256_blendv_pd(a, b, m); }

  // The analysis of row pairs (haar_analysis_rows.hpp): AVX2 cannot
  // suppress exceptions instruction by instruction, so the analysis keeps
  // samples that could overflow or be NaN out of its arithmetic, which is
  // then the plain arithmetic.
  static constexpr bool kSuppressesExceptions = false;
  static D AddQuiet(D a, D b) { return Add(a, b); }
  static D SubQuiet(D a, D b) { return Sub(a, b); }
  static D MulQuiet(D a, D b) { return Mul(a, b); }
  static D MulAddQuiet(D a, D b, D c) { return MulAdd(a, b, c); }
  static D MulSubQuiet(D a, D b, D c) { return MulSub(a, b, c); }
  // The lanes of m where a == b (ordered), or a < b.
  static M AndEqualQuiet(M m, D a, D b) { return And(m, _mm256_cmp_pd(a, b, _CMP_EQ_OQ)); }
  static M AndBelowQuiet(M m, D a, D b) { return And(m, _mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
  // The operand of larger magnitude and the other (a where the magnitudes
  // are equal), by the magnitudes' bits compared as integers: no
  // floating-point operation, so nothing is raised.
  static void ByMagnitude(D a, D b, D& larger, D& smaller) {
    const M bLarger = _mm256_castsi256_pd(
        _mm256_cmpgt_epi64(_mm256_castpd_si256(Abs(b)), _mm256_castpd_si256(Abs(a))));
    larger = Select(bLarger, a, b);
    smaller = Select(bLarger, b, a);
  }
  // Lanes where a and b differ in any bit.
  static M DifferentBits(D a, D b) {
    const __m256i same = _mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b));
    return _mm256_castsi256_pd(_mm256_xor_si256(same, _mm256_set1_epi64x(-1)));
  }
  // v with its sign flipped in the lanes of m.
  static D NegateWhere(M m, D v) { return _mm256_xor_pd(v, _mm256_and_pd(m, Splat(-0.0))); }
  // Lanes where each of a and b is zero or of magnitude in [tiny, huge]
  // (infinity and NaN fail); tiny and huge are powers of two. Most blocks
  // pass a cheaper test first: the eight high words, signs cleared, lie
  // from tiny's to below huge's, which puts every value in [tiny, huge).
  static M ZeroOrWithin(D a, D b, double tiny, double huge) {
    const auto highWord = [](double v) {
      return static_cast<int>(std::bit_cast<std::uint64_t>(v) >> 32);
    };
    const __m256i high = _mm256_and_si256(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), 0xDD)),
        _mm256_set1_epi32(0x7FFFFFFF));
    const __m256i outside =
        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(highWord(tiny)), high),
                        _mm256_cmpgt_epi32(high, _mm256_set1_epi32(highWord(huge) - 1)));
    if (_mm256_testz_si256(outside, outside)) return AllSet();
    return _mm256_castsi256_pd(_mm256_xor_si256(
        _mm256_or_si256(Outside(a, tiny, huge), Outside(b, tiny, huge)), _mm256_set1_epi64x(-1)));
  }
  // evens = p[0], p[2], p[4], p[6]; odds = p[1], p[3], p[5], p[7].
  // (Half loads put the pairs in place, so that in-lane unpacks suffice.)
  static void LoadEvensOdds(const double* p, D& evens, D& odds) {
    const D first = _mm256_loadu2_m128d(p + 4, p);       // p0 p1 | p4 p5
    const D second = _mm256_loadu2_m128d(p + 6, p + 2);  // p2 p3 | p6 p7
    evens = _mm256_unpacklo_pd(first, second);
    odds = _mm256_unpackhi_pd(first, second);
  }

  // The larger magnitude of each lane of a and b, for operands that hold
  // no NaN (WildLanes has sent those to the reference).
  static D LargerMagnitude(D a, D b) { return Max(Abs(a), Abs(b)); }

  // Lanes of which any of the four operands is above `limit` in magnitude,
  // infinite or NaN: the magnitudes' bits compared as integers, which
  // orders NaN above infinity above every finite value. (`quarter`, their
  // largest magnitude as LargerMagnitude gives it, is not needed here.)
  static M WildLanes(D a, D b, D c, D d, D /*quarter*/, double limit) {
    const __m256i top = _mm256_set1_epi64x(static_cast<long long>(std::bit_cast<std::uint64_t>(limit)));
    const auto wild = [&](D v) { return _mm256_cmpgt_epi64(_mm256_castpd_si256(Abs(v)), top); };
    return _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_or_si256(wild(a), wild(b)), _mm256_or_si256(wild(c), wild(d))));
  }

  // True when a lane of a, b, c or d may be above `limit` (a power of two)
  // in magnitude, infinite or NaN: the eight high words of each pair,
  // signs cleared, compared as 32-bit integers with limit's (which also
  // counts magnitudes from limit up to it).
  static bool AnyWild(D a, D b, D c, D d, double limit) {
    const auto highWords = [](D x, D y) {
      return _mm256_and_si256(
          _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(x), _mm256_castpd_ps(y), 0xDD)),
          _mm256_set1_epi32(0x7FFFFFFF));
    };
    const __m256i top = _mm256_set1_epi32(
        static_cast<int>(std::bit_cast<std::uint64_t>(limit) >> 32) - 1);
    const __m256i wild = _mm256_or_si256(_mm256_cmpgt_epi32(highWords(a, b), top),
                                         _mm256_cmpgt_epi32(highWords(c, d), top));
    return !_mm256_testz_si256(wild, wild);
  }

  // A bound on magnitudes, kept as bits: each 32-bit half of the lanes the
  // largest seen (signed maximum; a magnitude's high word is never
  // negative). The high word of the largest magnitude is the largest high
  // word, so that word over a low word of all ones bounds every magnitude
  // seen; infinities and NaN give bits above every finite magnitude's.
  static I NoMagnitude() { return _mm256_setzero_si256(); }
  static I MaxMagnitudeBits(I bound, D v) {
    return _mm256_max_epi32(
        bound, _mm256_and_si256(_mm256_castpd_si256(v), _mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
  }
  static std::uint64_t MagnitudeBoundBits(I bound) {
    const __m128i halves =
        _mm_max_epi32(_mm256_castsi256_si128(bound), _mm256_extracti128_si256(bound, 1));
    const auto high = static_cast<std::uint32_t>(
        std::max(_mm_extract_epi32(halves, 1), _mm_extract_epi32(halves, 3)));
    return (std::uint64_t{high} << 32) | 0xFFFFFFFFu;
  }

  // True when a lane of a, b or c is above `limit` in magnitude, infinite
  // or NaN (the magnitudes' bits compared as integers).
  static bool AnyBeyond(D a, D b, D c, double limit) {
    const __m256i top = _mm256_set1_epi64x(static_cast<long long>(std::bit_cast<std::uint64_t>(limit)));
    const auto beyond = [&](D v) {
      return _mm256_cmpgt_epi64(_mm256_castpd_si256(Abs(v)), top);
    };
    const __m256i any = _mm256_or_si256(_mm256_or_si256(beyond(a), beyond(b)), beyond(c));
    return !_mm256_testz_si256(any, any);
  }

  // True when a lane of a, b or c is above `huge` in magnitude, infinite,
  // NaN, or below `tiny` but not zero.
  static bool AnyOutside(D a, D b, D c, double tiny, double huge) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(Outside(a, tiny, huge), Outside(b, tiny, huge)),
                                        Outside(c, tiny, huge));
    return !_mm256_testz_si256(any, any);
  }
  // All ones in the lanes of v above `huge` in magnitude, infinite, NaN,
  // or below `tiny` but not zero: the magnitudes' bits compared as
  // (signed, never negative) integers.
  static __m256i Outside(D v, double tiny, double huge) {
    const __m256i top = _mm256_set1_epi64x(static_cast<long long>(std::bit_cast<std::uint64_t>(huge)));
    const __m256i bottom = _mm256_set1_epi64x(static_cast<long long>(std::bit_cast<std::uint64_t>(tiny)));
    const __m256i bits = _mm256_castpd_si256(Abs(v));
    const __m256i tinyNonZero = _mm256_andnot_si256(_mm256_cmpeq_epi64(bits, _mm256_setzero_si256()),
                                                    _mm256_cmpgt_epi64(bottom, bits));
    return _mm256_or_si256(_mm256_cmpgt_epi64(bits, top), tinyNonZero);
  }

  // v less its nearest integer (an exact half to even), exactly: |v - n|
  // is within a factor 2 of v or zero wherever n is not 0, so the
  // difference is exact (Sterbenz).
  // The nearest integer, an exact half to even.
  static D RoundToNearest(D v) {
    return _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  // Integer-valued lanes within the int32 range as four 32-bit codes.
  static void StoreCodes(std::int32_t* p, D v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvtpd_epi32(v));
  }
  static void StoreZeroCodes(std::int32_t* p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_setzero_si128());
  }

  static D OffsetFromNearest(D v) {
    return Sub(v, _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  }

  // out[0 .. 7] = first[0], second[0], first[1], second[1], ...
  static void StoreInterleaved(double* out, D first, D second) {
    const D lo = _mm256_unpacklo_pd(first, second);  // f0 s0 f2 s2
    const D hi = _mm256_unpackhi_pd(first, second);  // f1 s1 f3 s3
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
  }

  // Stores the lanes of c set in `keep` (its bits) one after another at
  // value, and their places first + lane at `at`; returns how many. Writes
  // four doubles and four places whatever their number.
  static unsigned CompressStore(unsigned keep, D c, std::uint32_t first, double* value,
                                std::uint32_t* at) {
    // Per mask, the kept lanes' 32-bit halves in order (lane l: 2l, 2l + 1).
    static constexpr auto kOrders = [] {
      struct Orders {
        alignas(32) std::int32_t halves[16][8];
        alignas(16) std::int32_t lanes[16][4];
      } o{};
      for (unsigned mask = 0; mask < 16; ++mask) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane)
          if (mask & (1u << lane)) {
            o.halves[mask][2 * n] = static_cast<std::int32_t>(2 * lane);
            o.halves[mask][2 * n + 1] = static_cast<std::int32_t>(2 * lane + 1);
            o.lanes[mask][n] = static_cast<std::int32_t>(lane);
            ++n;
          }
      }
      return o;
    }();
    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(kOrders.halves[keep]));
    _mm256_storeu_pd(value, _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(c), order)));
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kOrders.lanes[keep]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_add_epi32(lanes, _mm_set1_epi32(static_cast<int>(first))));
    return static_cast<unsigned>(__builtin_popcount(keep));
  }

  // Pixels of interleaved R, G, B bytes: kPixels of them per load, which
  // reads kPixelBytesRead bytes (four past the last pixel), each channel as
  // doubles (exact).
  static constexpr std::size_t kPixels = 4;
  static constexpr std::size_t kPixelBytesRead = 16;
  static void LoadPixels(const std::uint8_t* p, D r[1], D g[1], D b[1]) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto channel = [&](char c) {
      const __m128i order = _mm_setr_epi8(c, -1, -1, -1, static_cast<char>(c + 3), -1, -1, -1,
                                          static_cast<char>(c + 6), -1, -1, -1,
                                          static_cast<char>(c + 9), -1, -1, -1);
      return _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, order));
    };
    r[0] = channel(0);
    g[0] = channel(1);
    b[0] = channel(2);
  }

  // Codes per load, and the codes of a load as doubles where every one is
  // below 2^11 in magnitude (false where one is not): code + 2047 lies in
  // 0 .. 4094 (unsigned) exactly then.
  template <typename Code>
  static constexpr std::size_t CodesPerLoad = 4;
  static bool SmallCodes(const std::int32_t* p, D out[1]) {
    return SmallCodesOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), out);
  }
  static bool SmallCodes(const std::int16_t* p, D out[1]) {
    return SmallCodesOf(
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), out);
  }
  static bool SmallCodesOf(__m128i codes, D out[1]) {
    const __m128i biased = _mm_add_epi32(codes, _mm_set1_epi32(2047));
    const __m128i large = _mm_cmpgt_epi32(_mm_xor_si128(biased, _mm_set1_epi32(INT32_MIN)),
                                          _mm_set1_epi32(4094 ^ INT32_MIN));  // unsigned >
    if (!_mm_testz_si128(large, large)) return false;
    out[0] = _mm256_cvtepi32_pd(codes);
    return true;
  }

  static I AsIntegers(D v) { return _mm256_castpd_si256(v); }
  template <int kBits>
  static I ShiftLeft(I v) { return _mm256_slli_epi64(v, kBits); }
  static I Or(I a, I b, I c) { return _mm256_or_si256(_mm256_or_si256(a, b), c); }
  // The low 32 bits of the lanes of first and second, interleaved: eight
  // 32-bit values first[0], second[0], first[1], ...
  static I Interleave32(I first, I second) {
    return _mm256_blend_epi32(first, _mm256_slli_epi64(second, 32), 0xAA);
  }
  // Words 0x00RRGGBB of eight pixels from their channels' integers (eight
  // 32-bit values each, in pixel order, as Interleave32 gives them), each
  // clamped to 0..255 by the saturating packs (to 16 bits signed, then to
  // 8 bits unsigned).
  static void StoreClampedPixels(std::uint8_t* p, I r, I g, I b) {
    const __m256i blueGreen = _mm256_packs_epi32(b, g);  // per half: b0..b3 g0..g3
    const __m256i red = _mm256_packs_epi32(r, _mm256_setzero_si256());
    const __m256i bytes = _mm256_packus_epi16(blueGreen, red);  // b0..3 g0..3 r0..3 0000
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_shuffle_epi8(bytes, order));
  }
  // Eight 32-bit integers as eight bytes, each clamped to 0..255.
  static void StoreClampedBytes(std::uint8_t* p, I v) {
    const __m128i halves =
        _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(halves, halves));
  }
  // Eight 32-bit values as 32 bytes, or, each below 256, as 8 bytes.
  static void StoreWords(std::uint8_t* p, I v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static void StoreBytesOfWords(std::uint8_t* p, I v) {
    const __m128i halves =
        _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(halves, halves));
  }
};

}  // namespace wave::kernels

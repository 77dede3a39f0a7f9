// The vector operations the shared kernels (wave/kernels/vector/) are
// written in, on eight double lanes of AVX-512F + DQ: lane masks are mask
// registers, compares under a mask are one instruction, the larger
// magnitude is vrangepd and the offset from the nearest integer vreducepd.
// Only for files compiled with AVX-512 flags (the avx512/ kernels).
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernels/avx512/rgb_bytes.hpp"
#include "kernels/decode_kernels.hpp"

namespace wave::kernels {

struct Avx512Lanes {
  using D = __m512d;
  using M = __mmask8;
  using I = __m512i;
  static constexpr unsigned kLanes = 8;
  static constexpr unsigned kAllLanes = 0xFF;
  // The row end bounds a whole row once rather than each pixel
  // (finish_rows.hpp): vrangepd sizes a pixel and one compare finds wild operands.
  static constexpr bool kBoundsRows = false;
  // What takes the columns of a row that fill no vector: the AVX2 kernels.
  static constexpr auto kNarrowerPair = SynthesisePairAvx2;
  static constexpr auto kNarrowerYuvToRgbRow = YuvToRgbRowAvx2;
  static constexpr auto kNarrowerDequantizeRow = DequantizeRowAvx2;
  static constexpr auto kNarrowerDequantizeRow16 = DequantizeRow16Avx2;
  // The zero-masking forms with every lane set stand for the plain
  // intrinsics, whose undefined pass-through GCC 12 reports as
  // uninitialised.
  static constexpr __mmask8 kAll = 0xFF;

  static D Load(const double* p) { return _mm512_loadu_pd(p); }
  static void Store(double* p, D v) { _mm512_storeu_pd(p, v); }
  static D Splat(double v) { return _mm512_set1_pd(v); }
  static D Zero() { return _mm512_setzero_pd(); }

  static D Add(D a, D b) { return _mm512_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D MulAdd(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
  static D NegMulAdd(D a, D b, D c) { return _mm512_fnmadd_pd(a, b, c); }
  static D MulSub(D a, D b, D c) { return _mm512_fmsub_pd(a, b, c); }
  static D Min(D a, D b) { return _mm512_maskz_min_pd(kAll, a, b); }
  static D Max(D a, D b) { return _mm512_maskz_max_pd(kAll, a, b); }
  static D Abs(D v) { return _mm512_abs_pd(v); }
  static D Negate(D v) {
    return _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_castpd_si512(v), _mm512_set1_epi64(INT64_MIN)));
  }

  static M IsZero(D v) { return _mm512_cmp_pd_mask(v, Zero(), _CMP_EQ_OQ); }
  static M AndIsZero(M m, D v) { return _mm512_mask_cmp_pd_mask(m, v, Zero(), _CMP_EQ_OQ); }
  static M AndDiffer(M m, D a, D b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_NEQ_UQ); }
  static M AtLeast(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static M AtLeastSignalling(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OS); }
  static M AllSet() { return kAll; }
  static M NoneSet() { return 0; }
  static M Equal(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static M Above(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static bool AllZero(D a, D b) {
    const __m512i bits = _mm512_or_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
    return _mm512_test_epi64_mask(bits, _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL)) == 0;
  }
  static M And(M a, M b) { return static_cast<M>(a & b); }
  static M Or(M a, M b) { return static_cast<M>(a | b); }
  static unsigned Bits(M m) { return m; }
  static D Select(M m, D a, D b) { return _mm512_mask_blend_pd(m, a, b); }

  // The analysis of row pairs (haar_analysis_rows.hpp) lets samples of any
  // kind into its arithmetic: every operation below suppresses exceptions
  // (SAE) and rounds to nearest.
  static constexpr bool kSuppressesExceptions = true;
  static constexpr int kQuiet = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  static D AddQuiet(D a, D b) { return _mm512_maskz_add_round_pd(kAll, a, b, kQuiet); }
  static D SubQuiet(D a, D b) { return _mm512_maskz_sub_round_pd(kAll, a, b, kQuiet); }
  static D MulQuiet(D a, D b) { return _mm512_maskz_mul_round_pd(kAll, a, b, kQuiet); }
  static D MulAddQuiet(D a, D b, D c) { return _mm512_fmadd_round_pd(a, b, c, kQuiet); }
  static D MulSubQuiet(D a, D b, D c) { return _mm512_fmsub_round_pd(a, b, c, kQuiet); }
  // The lanes of m where a == b (ordered), or a < b.
  static M AndEqualQuiet(M m, D a, D b) {
    return _mm512_mask_cmp_round_pd_mask(m, a, b, _CMP_EQ_OQ, _MM_FROUND_NO_EXC);
  }
  static M AndBelowQuiet(M m, D a, D b) {
    return _mm512_mask_cmp_round_pd_mask(m, a, b, _CMP_LT_OQ, _MM_FROUND_NO_EXC);
  }
  // vrangepd: the operand of larger (smaller) magnitude with its own sign;
  // with equal magnitudes the two give one operand each. A quiet NaN
  // operand gives the other operand.
  static void ByMagnitude(D a, D b, D& larger, D& smaller) {
    larger = _mm512_range_round_pd(a, b, 0b0111, _MM_FROUND_NO_EXC);
    smaller = _mm512_range_round_pd(a, b, 0b0110, _MM_FROUND_NO_EXC);
  }
  // Lanes where a and b differ in any bit.
  static M DifferentBits(D a, D b) {
    return _mm512_cmpneq_epi64_mask(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
  }
  // v with its sign flipped in the lanes of m.
  static D NegateWhere(M m, D v) {
    const __m512i bits = _mm512_castpd_si512(v);
    return _mm512_castsi512_pd(_mm512_mask_xor_epi64(bits, m, bits, _mm512_set1_epi64(INT64_MIN)));
  }
  // Lanes where neither a nor b is tiny but not zero: vfixupimmpd makes
  // zeros +1 (its table: +-0 gives +1, all else itself), vrangepd takes the
  // smaller magnitude, and that is compared (a NaN fails).
  static M ZeroOrAtLeast(D a, D b, double smallest) {
    const __m512i zeroAsOne = _mm512_set1_epi64(0x11111A11);
    const D fa = _mm512_fixupimm_round_pd(a, a, zeroAsOne, 0, _MM_FROUND_NO_EXC);
    const D fb = _mm512_fixupimm_round_pd(b, b, zeroAsOne, 0, _MM_FROUND_NO_EXC);
    const D least = _mm512_range_round_pd(fa, fb, 0b1010, _MM_FROUND_NO_EXC);
    return _mm512_cmp_round_pd_mask(least, Splat(smallest), _CMP_GE_OQ, _MM_FROUND_NO_EXC);
  }
  // evens = p[0], p[2], ..., p[14]; odds = p[1], p[3], ..., p[15].
  static void LoadEvensOdds(const double* p, D& evens, D& odds) {
    const D first = Load(p), second = Load(p + 8);
    evens = _mm512_permutex2var_pd(first, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), second);
    odds = _mm512_permutex2var_pd(first, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), second);
  }

  // vrangepd: the larger magnitude, sign cleared. A quiet NaN beside a
  // number gives the number, so a lane holding one NaN is not seen as wild
  // by WildLanes: the kernels stay exact on such lanes all the same (their
  // comparisons are quiet, and a NaN lane fails their settled or
  // near-a-half tests and is redone by the reference), which the kernel
  // tests check with NaN operands.
  static D LargerMagnitude(D a, D b) { return _mm512_range_pd(a, b, 0b1011); }

  // Lanes whose largest magnitude `quarter` (of the four operands) is above
  // `limit`, infinite or NaN in all four.
  static M WildLanes(D, D, D, D, D quarter, double limit) {
    return _mm512_cmp_pd_mask(quarter, Splat(limit), _CMP_NLE_UQ);
  }

  // True when the largest magnitude of a lane of a, b, c and d, as
  // LargerMagnitude gives it, is above `limit`, infinite or NaN (see
  // LargerMagnitude for a lone NaN).
  static bool AnyWild(D a, D b, D c, D d, double limit) {
    const D largest = LargerMagnitude(LargerMagnitude(a, b), LargerMagnitude(c, d));
    return WildLanes(a, b, c, d, largest, limit) != 0;
  }

  // A bound on magnitudes, kept as bits: the largest magnitude's bits per
  // lane (unsigned maximum), which orders NaN above infinity above every
  // finite magnitude.
  static I NoMagnitude() { return _mm512_setzero_si512(); }
  static I MaxMagnitudeBits(I bound, D v) {
    return _mm512_maskz_max_epu64(kAll, bound, _mm512_castpd_si512(Abs(v)));
  }
  static std::uint64_t MagnitudeBoundBits(I bound) {
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, bound);
    std::uint64_t largest = 0;
    for (const std::uint64_t lane : lanes) largest = lane > largest ? lane : largest;
    return largest;
  }

  // True when a lane of a, b or c is above `limit` in magnitude, infinite
  // or NaN (the magnitudes' bits compared as integers).
  static bool AnyBeyond(D a, D b, D c, double limit) {
    const __m512i top = _mm512_set1_epi64(static_cast<long long>(std::bit_cast<std::uint64_t>(limit)));
    const auto beyond = [&](D v) {
      return _mm512_cmpgt_epi64_mask(_mm512_castpd_si512(Abs(v)), top);
    };
    return (beyond(a) | beyond(b) | beyond(c)) != 0;
  }

  // True when a lane of a, b or c is above `huge` in magnitude, infinite,
  // NaN, or below `tiny` but not zero (unsigned compares of the bits).
  static bool AnyOutside(D a, D b, D c, double tiny, double huge) {
    const __m512i top = _mm512_set1_epi64(static_cast<long long>(std::bit_cast<std::uint64_t>(huge)));
    const __m512i bottom = _mm512_set1_epi64(static_cast<long long>(std::bit_cast<std::uint64_t>(tiny) - 1));
    const auto outside = [&](D v) {
      const __m512i bits = _mm512_castpd_si512(Abs(v));
      return _mm512_cmpgt_epu64_mask(bits, top) |
             _mm512_cmplt_epu64_mask(_mm512_sub_epi64(bits, _mm512_set1_epi64(1)), bottom);
    };
    return (outside(a) | outside(b) | outside(c)) != 0;
  }

  // The nearest integer, an exact half to even (the masked form spares
  // GCC's warning about the unmasked one's undefined pass-through).
  static D RoundToNearest(D v) {
    return _mm512_mask_roundscale_pd(v, kAll, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static void StoreCodes(std::int32_t* p, D v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtpd_epi32(kAll, v));
  }
  static void StoreZeroCodes(std::int32_t* p) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_setzero_si256());
  }

  // vreducepd: v less its nearest integer, exactly.
  static D OffsetFromNearest(D v) {
    return _mm512_maskz_reduce_pd(kAll, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }

  static void StoreInterleaved(double* out, D first, D second) {
    const __m512i firstHalf = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i secondHalf = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    _mm512_storeu_pd(out, _mm512_permutex2var_pd(first, firstHalf, second));
    _mm512_storeu_pd(out + 8, _mm512_permutex2var_pd(first, secondHalf, second));
  }

  // vcompresspd: the kept lanes to the front, stored whole.
  static unsigned CompressStore(unsigned keep, D c, std::uint32_t first, double* value,
                                std::uint32_t* at) {
    const auto mask = static_cast<__mmask8>(keep);
    _mm512_storeu_pd(value, _mm512_maskz_compress_pd(mask, c));
    const __m512i places = _mm512_add_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0),
        _mm512_set1_epi32(static_cast<int>(first)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                        _mm512_maskz_extracti32x8_epi32(
                            0xFF, _mm512_maskz_compress_epi32(mask, places), 0));
    return static_cast<unsigned>(__builtin_popcount(keep));
  }

  // Sixteen pixels (48 bytes) per load, split by channel (rgb_bytes.hpp).
  static constexpr std::size_t kPixels = 16;
  static constexpr std::size_t kPixelBytesRead = 48;
  static void LoadPixels(const std::uint8_t* p, D r[2], D g[2], D b[2]) {
    __m512i bytes[3];
    simd512::LoadSixteenPixels(p, bytes);
    simd512::ChannelOf(simd512::IndicesOf(0), bytes, r);
    simd512::ChannelOf(simd512::IndicesOf(1), bytes, g);
    simd512::ChannelOf(simd512::IndicesOf(2), bytes, b);
  }

  // Codes per load (eight 32-bit, sixteen 16-bit), and the codes of a load
  // as doubles where every one is below 2^11 in magnitude: code + 2047 lies
  // in 0 .. 4094 (unsigned) exactly then.
  template <typename Code>
  static constexpr std::size_t CodesPerLoad = sizeof(Code) == 4 ? 8 : 16;
  static bool SmallCodes(const std::int32_t* p, D out[1]) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i biased = _mm256_add_epi32(c, _mm256_set1_epi32(2047));
    const __m256i small = _mm256_min_epu32(biased, _mm256_set1_epi32(4094));
    if (!_mm256_testc_si256(_mm256_cmpeq_epi32(small, biased), _mm256_set1_epi32(-1)))
      return false;
    out[0] = _mm512_maskz_cvtepi32_pd(0xFF, c);
    return true;
  }
  static bool SmallCodes(const std::int16_t* p, D out[2]) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i biased = _mm256_add_epi16(c, _mm256_set1_epi16(2047));
    const __m256i over = _mm256_subs_epu16(biased, _mm256_set1_epi16(4094));
    if (!_mm256_testz_si256(over, over)) return false;
    // (The zero-masked conversions spare GCC 12 a false uninitialised
    // warning.)
    out[0] = _mm512_maskz_cvtepi32_pd(0xFF, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(c)));
    out[1] = _mm512_maskz_cvtepi32_pd(0xFF, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(c, 1)));
    return true;
  }

  static I AsIntegers(D v) { return _mm512_castpd_si512(v); }
  template <int kBits>
  static I ShiftLeft(I v) { return _mm512_maskz_slli_epi64(kAll, v, kBits); }
  static I Or(I a, I b, I c) { return _mm512_ternarylogic_epi64(a, b, c, 0xFE); }
  static I Interleave32(I first, I second) {
    return _mm512_mask_blend_epi32(0xAAAA, first, _mm512_maskz_slli_epi64(kAll, second, 32));
  }
  // Words 0x00RRGGBB of sixteen pixels from their channels' integers
  // (sixteen 32-bit values each, in pixel order), each clamped to 0..255.
  static I ClampedToByte(I v) {
    return _mm512_maskz_min_epi32(0xFFFF, _mm512_maskz_max_epi32(0xFFFF, v, _mm512_setzero_si512()),
                                  _mm512_set1_epi32(255));
  }
  static void StoreClampedPixels(std::uint8_t* p, I r, I g, I b) {
    _mm512_storeu_si512(p, _mm512_ternarylogic_epi32(
                               _mm512_maskz_slli_epi32(0xFFFF, ClampedToByte(r), 16),
                               _mm512_maskz_slli_epi32(0xFFFF, ClampedToByte(g), 8),
                               ClampedToByte(b), 0xFE));
  }
  // Sixteen 32-bit integers as sixteen bytes, each clamped to 0..255 (the
  // negative ones made 0, then vpmovusdb's unsigned saturation).
  static void StoreClampedBytes(std::uint8_t* p, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm512_maskz_cvtusepi32_epi8(
                         0xFFFF, _mm512_maskz_max_epi32(0xFFFF, v, _mm512_setzero_si512())));
  }
  static void StoreWords(std::uint8_t* p, I v) { _mm512_storeu_si512(p, v); }
  static void StoreBytesOfWords(std::uint8_t* p, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_maskz_cvtepi32_epi8(0xFFFF, v));
  }
};

}  // namespace wave::kernels

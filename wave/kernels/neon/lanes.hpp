// The vector operations the shared kernels (wave/kernels/vector/) are
// written in, on two double lanes of AArch64 Advanced SIMD (NEON, which
// every ARM64 processor has, fused multiply-add included). A lane mask is a
// vector whose 64-bit lanes are all ones or all zeros, as on AVX2.
//
// The shared kernels were first written for x86, and their analyses name
// x86 instructions. Where an AArch64 instruction differs, the operation
// below is built to give the x86 one's result, and says so beside it:
//  - FMIN/FMAX return a NaN for a NaN operand and order -0 below +0, where
//    MINPD/MAXPD return their second operand on NaN and on equal operands:
//    Min and Max are a compare and a select instead.
//  - FCMGE/FCMGT raise invalid-operation on any NaN (signalling, as C++'s
//    >= and > do, and as _CMP_GE_OS); FCMEQ only on a signalling NaN
//    (quiet, as _CMP_EQ_OQ). The quiet ordered >= and > take NaN lanes out
//    before they compare.
//  - FRINTN rounds to nearest, a half to even, whatever FPCR's mode, and
//    raises no inexact (as ROUNDPD with _MM_FROUND_NO_EXC).
// FMLA and FMLS round once, as VFMADD and VFNMADD do. The kernels run only
// with FPCR in its default state (kernel_set.cpp): rounding to nearest,
// subnormals kept (no flush of results or inputs), NaNs propagated, no
// alternate handling; every bound of the analyses then holds as on x86.
#pragma once

#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/decode_kernels.hpp"
#include "quantise/group_kernels.hpp"
#include "transform/colour_rows.hpp"

namespace wave::kernels {

struct NeonLanes {
  using D = float64x2_t;  // two doubles
  using M = uint64x2_t;   // a lane mask
  using I = uint64x2_t;   // two 64-bit integers
  static constexpr unsigned kLanes = 2;
  static constexpr unsigned kAllLanes = 0x3;
  // The row end bounds a whole row once rather than each pixel
  // (finish_rows.hpp): its size and wild tests of a pixel take some twenty operations.
  static constexpr bool kBoundsRows = true;
  // What takes the columns of a row that fill no vector: the references.
  static constexpr auto kNarrowerPair = SynthesisePairReference;
  static constexpr auto kNarrowerYuvToRgbRow = transform::YuvToRgbRow;
  static constexpr auto kNarrowerDequantizeRow = quantise::DequantizeRow;
  static constexpr auto kNarrowerDequantizeRow16 = DequantizeRow16Reference;

  static D Load(const double* p) { return vld1q_f64(p); }
  static void Store(double* p, D v) { vst1q_f64(p, v); }
  static D Splat(double v) { return vdupq_n_f64(v); }
  static D Zero() { return vdupq_n_f64(0.0); }

  static D Add(D a, D b) { return vaddq_f64(a, b); }
  static D Sub(D a, D b) { return vsubq_f64(a, b); }
  static D Mul(D a, D b) { return vmulq_f64(a, b); }
  static D MulAdd(D a, D b, D c) { return vfmaq_f64(c, a, b); }     // a b + c
  static D NegMulAdd(D a, D b, D c) { return vfmsq_f64(c, a, b); }  // c - a b
  // a b - c, as fma(a, b, -c): an exact zero is +0 as VFMSUB gives it
  // (-(c - a b) would give -0).
  static D MulSub(D a, D b, D c) { return vfmaq_f64(vnegq_f64(c), a, b); }
  // a < b ? a : b and a > b ? a : b, as MINPD and MAXPD: the second
  // operand on NaN and on equal operands (zeros of either sign), invalid-
  // operation raised on a NaN alike.
  static D Min(D a, D b) { return vbslq_f64(vcltq_f64(a, b), a, b); }
  static D Max(D a, D b) { return vbslq_f64(vcgtq_f64(a, b), a, b); }
  static D Abs(D v) { return vabsq_f64(v); }
  static D Negate(D v) { return vnegq_f64(v); }

  // Quiet comparisons (a NaN compares unequal and raises nothing): FCMEQ.
  static M IsZero(D v) { return vceqzq_f64(v); }
  static M AndIsZero(M m, D v) { return vandq_u64(m, IsZero(v)); }
  static M AndDiffer(M m, D a, D b) { return vbicq_u64(m, vceqq_f64(a, b)); }
  static M Equal(D a, D b) { return vceqq_f64(a, b); }
  // a >= b and a > b, quiet: lanes where either is NaN compare 0 with 0
  // (FCMGE and FCMGT would raise invalid-operation on them) and are false.
  static M AtLeast(D a, D b) {
    const M ordered = Ordered(a, b);
    return vandq_u64(ordered, vcgeq_f64(vbslq_f64(ordered, a, Zero()), vbslq_f64(ordered, b, Zero())));
  }
  static M Above(D a, D b) {
    const M ordered = Ordered(a, b);
    return vandq_u64(ordered, vcgtq_f64(vbslq_f64(ordered, a, Zero()), vbslq_f64(ordered, b, Zero())));
  }
  // a >= b, raising invalid-operation on a NaN as C++'s >= does: FCMGE.
  static M AtLeastSignalling(D a, D b) { return vcgeq_f64(a, b); }
  static M AllSet() { return vdupq_n_u64(~std::uint64_t{0}); }
  static M NoneSet() { return vdupq_n_u64(0); }
  // True when every lane of a and b is +0 or -0.
  static bool AllZero(D a, D b) {
    return !Any(vorrq_u64(vreinterpretq_u64_f64(Abs(a)), vreinterpretq_u64_f64(Abs(b))));
  }
  static M And(M a, M b) { return vandq_u64(a, b); }
  static M Or(M a, M b) { return vorrq_u64(a, b); }
  // Lane 0 as bit 0, lane 1 as bit 1.
  static unsigned Bits(M m) {
    return static_cast<unsigned>(vaddvq_u64(vandq_u64(m, uint64x2_t{1, 2})));
  }
  // b where m is set, a elsewhere.
  static D Select(M m, D a, D b) { return vbslq_f64(m, b, a); }

  // The larger magnitude of each lane of a and b, for operands that hold
  // no NaN (WildLanes has sent those to the reference): FMAX, which agrees
  // with MAXPD on magnitudes that are not NaN.
  static D LargerMagnitude(D a, D b) { return vmaxq_f64(Abs(a), Abs(b)); }

  // Lanes of which any of the four operands is above `limit` in magnitude,
  // infinite or NaN: the magnitudes' bits compared as integers, which
  // orders NaN above infinity above every finite value. (`quarter`, their
  // largest magnitude as LargerMagnitude gives it, is not needed here.)
  static M WildLanes(D a, D b, D c, D d, D /*quarter*/, double limit) {
    const M top = vdupq_n_u64(std::bit_cast<std::uint64_t>(limit));
    return vorrq_u64(vorrq_u64(Beyond(a, top), Beyond(b, top)),
                     vorrq_u64(Beyond(c, top), Beyond(d, top)));
  }

  // True when a lane of a, b, c or d is above `limit` in magnitude,
  // infinite or NaN.
  static bool AnyWild(D a, D b, D c, D d, double limit) {
    return Any(WildLanes(a, b, c, d, a, limit));
  }

  // A bound on magnitudes, kept as bits: each 32-bit half of the lanes the
  // largest seen. The high word of the largest magnitude is the largest
  // high word, so that word over a low word of all ones bounds every
  // magnitude seen; infinities and NaN give bits above every finite
  // magnitude's.
  static I NoMagnitude() { return vdupq_n_u64(0); }
  static I MaxMagnitudeBits(I bound, D v) {
    const uint64x2_t bits =
        vandq_u64(vreinterpretq_u64_f64(v), vdupq_n_u64(0x7FFFFFFFFFFFFFFFull));
    return vreinterpretq_u64_u32(vmaxq_u32(vreinterpretq_u32_u64(bound), vreinterpretq_u32_u64(bits)));
  }
  static std::uint64_t MagnitudeBoundBits(I bound) {
    const std::uint64_t high = vmaxvq_u32(vreinterpretq_u32_u64(vshrq_n_u64(bound, 32)));
    return (high << 32) | 0xFFFFFFFFu;
  }

  // True when a lane of a, b or c is above `limit` in magnitude, infinite
  // or NaN (the magnitudes' bits compared as integers).
  static bool AnyBeyond(D a, D b, D c, double limit) {
    const M top = vdupq_n_u64(std::bit_cast<std::uint64_t>(limit));
    return Any(vorrq_u64(vorrq_u64(Beyond(a, top), Beyond(b, top)), Beyond(c, top)));
  }

  // True when a lane of a, b or c is above `huge` in magnitude, infinite,
  // NaN, or below `tiny` but not zero.
  static bool AnyOutside(D a, D b, D c, double tiny, double huge) {
    const M top = vdupq_n_u64(std::bit_cast<std::uint64_t>(huge));
    const M bottom = vdupq_n_u64(std::bit_cast<std::uint64_t>(tiny));
    const auto outside = [&](D v) {
      const M bits = vreinterpretq_u64_f64(Abs(v));
      return vorrq_u64(vcgtq_u64(bits, top), vbicq_u64(vcltq_u64(bits, bottom), vceqzq_u64(bits)));
    };
    return Any(vorrq_u64(vorrq_u64(outside(a), outside(b)), outside(c)));
  }

  // The nearest integer, an exact half to even: FRINTN.
  static D RoundToNearest(D v) { return vrndnq_f64(v); }
  // v less its nearest integer (an exact half to even), exactly: |v - n|
  // is within a factor 2 of v or zero wherever n is not 0, so the
  // difference is exact (Sterbenz).
  static D OffsetFromNearest(D v) { return vsubq_f64(v, vrndnq_f64(v)); }
  // Integer-valued lanes within the int32 range as two 32-bit codes (FCVTZS
  // is exact on them; other lanes give some code, as CVTPD2DQ does, and the
  // callers replace it).
  static void StoreCodes(std::int32_t* p, D v) { vst1_s32(p, vmovn_s64(vcvtq_s64_f64(v))); }
  static void StoreZeroCodes(std::int32_t* p) { vst1_s32(p, vdup_n_s32(0)); }

  // out[0 .. 3] = first[0], second[0], first[1], second[1].
  static void StoreInterleaved(double* out, D first, D second) {
    vst2q_f64(out, (float64x2x2_t{{first, second}}));
  }

  // Stores the lanes of c set in `keep` (its bits) one after another at
  // value, and their places first + lane at `at`; returns how many. Writes
  // two doubles and two places whatever their number.
  static unsigned CompressStore(unsigned keep, D c, std::uint32_t first, double* value,
                                std::uint32_t* at) {
    const bool secondAlone = keep == 2;  // else lane 0 leads
    vst1q_f64(value, secondAlone ? vextq_f64(c, c, 1) : c);
    const std::uint32_t lead = first + (secondAlone ? 1u : 0u);
    at[0] = lead;
    at[1] = lead + 1;
    return static_cast<unsigned>(std::popcount(keep));
  }

  // Pixels of interleaved R, G, B bytes: kPixels of them per load (LD3
  // takes them apart), which reads kPixelBytesRead bytes (just the
  // pixels'), each channel as doubles (exact).
  static constexpr std::size_t kPixels = 8;
  static constexpr std::size_t kPixelBytesRead = 24;
  static void LoadPixels(const std::uint8_t* p, D r[4], D g[4], D b[4]) {
    const uint8x8x3_t channels = vld3_u8(p);
    Widen(channels.val[0], r);
    Widen(channels.val[1], g);
    Widen(channels.val[2], b);
  }

  // Codes per load, and the codes of a load as doubles where every one is
  // below 2^11 in magnitude (false where one is not): code + 2047 lies in
  // 0 .. 4094 (unsigned) exactly then.
  template <typename Code>
  static constexpr std::size_t CodesPerLoad = 4;
  static bool SmallCodes(const std::int32_t* p, D out[2]) { return SmallCodesOf(vld1q_s32(p), out); }
  static bool SmallCodes(const std::int16_t* p, D out[2]) {
    return SmallCodesOf(vmovl_s16(vld1_s16(p)), out);
  }
  static bool SmallCodesOf(int32x4_t codes, D out[2]) {
    const uint32x4_t biased = vreinterpretq_u32_s32(vaddq_s32(codes, vdupq_n_s32(2047)));
    if (vmaxvq_u32(biased) > 4094) return false;
    out[0] = vcvtq_f64_s64(vmovl_s32(vget_low_s32(codes)));
    out[1] = vcvtq_f64_s64(vmovl_high_s32(codes));
    return true;
  }

  static I AsIntegers(D v) { return vreinterpretq_u64_f64(v); }
  template <int kBits>
  static I ShiftLeft(I v) { return vshlq_n_u64(v, kBits); }
  static I Or(I a, I b, I c) { return vorrq_u64(vorrq_u64(a, b), c); }
  // The low 32 bits of the lanes of first and second, interleaved: four
  // 32-bit values first[0], second[0], first[1], second[1] (SLI keeps the
  // low half of first under the shifted second).
  static I Interleave32(I first, I second) { return vsliq_n_u64(first, second, 32); }
  // Words 0x00RRGGBB of four pixels from their channels' integers (four
  // 32-bit values each, in pixel order), each clamped to 0..255 by the
  // saturating narrowings (SQXTUN to 16 bits, UQXTN to 8).
  static uint8x8_t ClampedBytes(I v) {
    const uint16x4_t halves = vqmovun_s32(vreinterpretq_s32_u64(v));
    return vqmovn_u16(vcombine_u16(halves, halves));
  }
  static void StoreClampedPixels(std::uint8_t* p, I r, I g, I b) {
    const uint8x8_t blueGreen = vzip1_u8(ClampedBytes(b), ClampedBytes(g));  // b0 g0 b1 g1 ..
    const uint8x8_t red = vzip1_u8(ClampedBytes(r), vdup_n_u8(0));           // r0 0 r1 0 ..
    vst1q_u8(p, vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(vcombine_u8(blueGreen, blueGreen)),
                                                vreinterpretq_u16_u8(vcombine_u8(red, red)))));
  }
  // Four 32-bit integers as four bytes, each clamped to 0..255.
  static void StoreClampedBytes(std::uint8_t* p, I v) {
    const std::uint32_t four = vget_lane_u32(vreinterpret_u32_u8(ClampedBytes(v)), 0);
    std::memcpy(p, &four, sizeof four);
  }
  // Four 32-bit values as 16 bytes, or, each below 256, as 4 bytes.
  static void StoreWords(std::uint8_t* p, I v) { vst1q_u8(p, vreinterpretq_u8_u64(v)); }
  static void StoreBytesOfWords(std::uint8_t* p, I v) {
    const uint16x4_t halves = vmovn_u32(vreinterpretq_u32_u64(v));
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(halves, halves));
    const std::uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
    std::memcpy(p, &four, sizeof four);
  }

 private:
  // Whether any lane of a mask is set.
  static bool Any(M m) { return vmaxvq_u32(vreinterpretq_u32_u64(m)) != 0; }
  // Lanes where neither a nor b is NaN (FCMEQ, quiet).
  static M Ordered(D a, D b) { return vandq_u64(vceqq_f64(a, a), vceqq_f64(b, b)); }
  // Lanes whose magnitude's bits are above top's: above its value,
  // infinite or NaN.
  static M Beyond(D v, M top) { return vcgtq_u64(vreinterpretq_u64_f64(Abs(v)), top); }
  // Eight bytes as four pairs of doubles.
  static void Widen(uint8x8_t bytes, D out[4]) {
    const uint16x8_t words = vmovl_u8(bytes);
    const uint32x4_t low = vmovl_u16(vget_low_u16(words)), high = vmovl_high_u16(words);
    out[0] = vcvtq_f64_u64(vmovl_u32(vget_low_u32(low)));
    out[1] = vcvtq_f64_u64(vmovl_high_u32(low));
    out[2] = vcvtq_f64_u64(vmovl_u32(vget_low_u32(high)));
    out[3] = vcvtq_f64_u64(vmovl_high_u32(high));
  }
};

}  // namespace wave::kernels

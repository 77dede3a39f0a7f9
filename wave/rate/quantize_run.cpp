#include "rate/quantize_run.hpp"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "rate/quantiser.hpp"
#include "wave/cpu.hpp"

namespace wave::rate {

namespace {

inline std::int32_t CodeOf(double x, const RunQuantiser& q) {
  const double largest = q.largest;
  double code = std::clamp<double>(RoundProduct(q.scale, x), -largest, largest);
  if (code != 0 && q.zeroCost > 0) {
    const double e = x - code * q.factor;
    if (x * x - e * e < q.zeroCost) code = 0;
  }
  return static_cast<std::int32_t>(code);
}

}  // namespace

void QuantizeRunReference(const double* x, std::size_t count, const RunQuantiser& q,
                          std::int32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = CodeOf(x[i], q);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight coefficients at a time with RoundProduct's double road: the product
// s x rounded to an integer by adding and taking away 1.5 * 2^52, kept where
// |s x| < 2^20 and the product lies further than 2^-30 from every half.
// Lanes that fail (ties, large or non-finite products) are coded one by one
// by the reference. The same double operations in the same order, none of
// them fused, give the reference's codes.
// The zero-masking forms with every lane set stand for the plain
// intrinsics, whose undefined pass-through GCC 12 reports as uninitialised.
constexpr __mmask8 kAll = 0xFF;

__attribute__((target("avx512f"))) void QuantizeRunAvx512(const double* x, std::size_t count,
                                                          const RunQuantiser& q,
                                                          std::int32_t* out) {
  const __m512d scale = _mm512_set1_pd(q.scale), factor = _mm512_set1_pd(q.factor);
  const __m512d round = _mm512_set1_pd(0x1.8p52), limit = _mm512_set1_pd(0x1p20);
  const __m512d nearHalf = _mm512_set1_pd(0.5 - 0x1p-30), zeroCost = _mm512_set1_pd(q.zeroCost);
  const __m512d largest = _mm512_set1_pd(q.largest), zero = _mm512_setzero_pd();
  const bool zeroRule = q.zeroCost > 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m512d v = _mm512_loadu_pd(x + i);
    const __m512d p = _mm512_mul_pd(scale, v);
    const __m512d r = _mm512_sub_pd(_mm512_add_pd(p, round), round);
    const __mmask8 small = _mm512_cmp_pd_mask(_mm512_abs_pd(p), limit, _CMP_LT_OQ);
    const __mmask8 clear = _mm512_mask_cmp_pd_mask(
        small, _mm512_abs_pd(_mm512_sub_pd(p, r)), nearHalf, _CMP_LT_OQ);
    // r is finite where the lane is clear: clamping by min and max is
    // std::clamp there.
    __m512d code = _mm512_maskz_min_pd(
        kAll, _mm512_maskz_max_pd(kAll, r, _mm512_sub_pd(zero, largest)), largest);
    if (zeroRule) {
      const __m512d e = _mm512_sub_pd(v, _mm512_mul_pd(code, factor));
      const __m512d saved = _mm512_sub_pd(_mm512_mul_pd(v, v), _mm512_mul_pd(e, e));
      const __mmask8 drop = _mm512_cmp_pd_mask(saved, zeroCost, _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(code, zero, _CMP_NEQ_UQ);
      code = _mm512_mask_mov_pd(code, drop, zero);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_maskz_cvttpd_epi32(kAll, code));
    if (clear != 0xFF)
      for (unsigned lane = 0; lane < 8; ++lane)
        if (!(clear & (1u << lane))) out[i + lane] = CodeOf(x[i + lane], q);
  }
  QuantizeRunReference(x + i, count - i, q, out + i);
}

// Four coefficients at a time, as QuantizeRunAvx512 takes eight: the same
// double operations in the same order, none fused, and the lanes that fail
// coded by the reference. AVX2 has no absolute value or masks: the sign bit
// is cleared by and-not, and comparisons give lanes of all ones.
__attribute__((target("avx2"))) void QuantizeRunAvx2(const double* x, std::size_t count,
                                                      const RunQuantiser& q, std::int32_t* out) {
  const __m256d scale = _mm256_set1_pd(q.scale), factor = _mm256_set1_pd(q.factor);
  const __m256d round = _mm256_set1_pd(0x1.8p52), limit = _mm256_set1_pd(0x1p20);
  const __m256d nearHalf = _mm256_set1_pd(0.5 - 0x1p-30), zeroCost = _mm256_set1_pd(q.zeroCost);
  const __m256d largest = _mm256_set1_pd(q.largest), zero = _mm256_setzero_pd();
  const __m256d sign = _mm256_set1_pd(-0.0);
  const bool zeroRule = q.zeroCost > 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    const __m256d p = _mm256_mul_pd(scale, v);
    const __m256d r = _mm256_sub_pd(_mm256_add_pd(p, round), round);
    const __m256d small = _mm256_cmp_pd(_mm256_andnot_pd(sign, p), limit, _CMP_LT_OQ);
    const __m256d near = _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(p, r)), nearHalf,
                                       _CMP_LT_OQ);
    const int clear = _mm256_movemask_pd(_mm256_and_pd(small, near));
    // r is finite where the lane is clear: clamping by min and max is
    // std::clamp there.
    __m256d code = _mm256_min_pd(_mm256_max_pd(r, _mm256_sub_pd(zero, largest)), largest);
    if (zeroRule) {
      const __m256d e = _mm256_sub_pd(v, _mm256_mul_pd(code, factor));
      const __m256d saved = _mm256_sub_pd(_mm256_mul_pd(v, v), _mm256_mul_pd(e, e));
      const __m256d drop = _mm256_and_pd(_mm256_cmp_pd(saved, zeroCost, _CMP_LT_OQ),
                                         _mm256_cmp_pd(code, zero, _CMP_NEQ_UQ));
      code = _mm256_blendv_pd(code, zero, drop);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvttpd_epi32(code));
    if (clear != 0xF)
      for (unsigned lane = 0; lane < 4; ++lane)
        if (!(clear & (1 << lane))) out[i + lane] = CodeOf(x[i + lane], q);
  }
  QuantizeRunReference(x + i, count - i, q, out + i);
}
#endif

void QuantizeRun(const double* x, std::size_t count, const RunQuantiser& q, std::int32_t* out) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  switch (wave::ActiveCpuSet()) {
    case wave::CpuSet::Avx512: return QuantizeRunAvx512(x, count, q, out);
    case wave::CpuSet::Avx2: return QuantizeRunAvx2(x, count, q, out);
    default: break;
  }
#endif
  QuantizeRunReference(x, count, q, out);
}

}  // namespace wave::rate

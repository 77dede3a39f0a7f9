// AVX-512 analysis kernels: low = (a + b) * k and detail = (a - b) * k for
// eight pairs at once, the same doubles bit for bit as the x87 kernels.
//
// The x87 kernel rounds a + b to 64 bits, rounds the product with k to 64
// bits and then to a double. Here the exact sum S = s + t comes from a
// FastTwoSum on the pair ordered by magnitude, and X = S * k is formed
// without rounding its small part away. Both 64-bit roundings move the value
// by at most 2^-63 |X| in all, so wherever every value within a margin
// m = 2^-62 |s| k of X rounds to the same double, that double is the
// stored result. The kernel rounds X + m and X - m with one FMA each,
//   up = fma(s, k, t*k + s*c),  down = fma(s, k, t*k - s*c),  c = k * 2^-62,
// and keeps up where the two agree. Lanes within the margin of a midpoint
// between doubles (about one in a few hundred for random samples) are
// recomputed by the scalar reference.
//
// Exact zeros need no care of their own: t is then +0 and t*k is formed as
// (-t) * (-k) = -0, so both roundings give s * k with the sign of s, and
// agree. Operands above 2^1000, infinite or NaN, and non-zero operands below
// 2^-898 (whose sums could be too small for the margin to stay a normal
// double) never enter the vector arithmetic (their lanes compute zeros):
// the reference redoes those lanes. With the others every intermediate is finite and normal or an
// exact zero, so no floating-point exception is raised that the x87 kernel
// would not raise.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/numeric.hpp"
#include "kernels/encode_kernels.hpp"
#include "kernels/avx512/exact.hpp"

namespace wave::kernels {

namespace {

constexpr double kMarginFactor = numeric::kHaarK * 0x1p-62;
constexpr std::int64_t kBitsTiny = 0x07D0000000000000LL;  // 2^-898
constexpr std::int64_t kBitsHuge = 0x7E70000000000000LL;  // 2^1000

struct Analysed {
  __m512d low;
  __m512d detail;
  __mmask8 bad;  // lanes the reference must redo
};

// The rounding of (s + t) * k, given -t; marks lanes near a midpoint.
inline __m512d TimesK(__m512d s, __m512d negT, __mmask8& bad) {
  const __m512d k = _mm512_set1_pd(numeric::kHaarK);
  const __m512d c = _mm512_set1_pd(kMarginFactor);
  const __m512d tk = _mm512_mul_pd(negT, _mm512_set1_pd(-numeric::kHaarK));
  const __m512d above = _mm512_fmadd_pd(s, c, tk);
  const __m512d below = _mm512_fnmadd_pd(s, c, tk);
  const __m512d up = _mm512_fmadd_pd(s, k, above);
  const __m512d down = _mm512_fmadd_pd(s, k, below);
  bad |= _mm512_cmp_pd_mask(up, down, _CMP_NEQ_UQ);
  return up;
}

inline Analysed Analyse(__m512d inA, __m512d inB) {
  const __m512i magnitude = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL);
  const __m512i absA = _mm512_and_si512(_mm512_castpd_si512(inA), magnitude);
  const __m512i absB = _mm512_and_si512(_mm512_castpd_si512(inB), magnitude);
  Analysed r;
  // Huge, infinite or NaN (NaN bits lie above infinity's) ...
  r.bad = _mm512_cmpgt_epu64_mask(_mm512_maskz_max_epu64(0xFF, absA, absB),
                                  _mm512_set1_epi64(kBitsHuge));
  // ... or tiny but not zero (zero minus one wraps to the top).
  const __m512i one = _mm512_set1_epi64(1);
  r.bad |= _mm512_cmplt_epu64_mask(
      _mm512_maskz_min_epu64(0xFF, _mm512_sub_epi64(absA, one), _mm512_sub_epi64(absB, one)),
      _mm512_set1_epi64(kBitsTiny - 1));
  // Those lanes compute with zeros instead (a huge sum could overflow, and
  // trap where the x87 kernel does not).
  const __m512d a = _mm512_maskz_mov_pd(static_cast<__mmask8>(~r.bad), inA);
  const __m512d b = _mm512_maskz_mov_pd(static_cast<__mmask8>(~r.bad), inB);
  // x is the operand of larger magnitude (a where they are equal), y the other.
  const __mmask8 aFirst = _mm512_cmpge_epu64_mask(absA, absB);
  const __m512d x = _mm512_mask_blend_pd(aFirst, b, a);
  const __m512d y = _mm512_mask_blend_pd(aFirst, a, b);
  // x + y and x - y with their errors, negated (FastTwoSum).
  const __m512d sum = _mm512_add_pd(x, y);
  const __m512d sumNegT = _mm512_sub_pd(_mm512_sub_pd(sum, x), y);
  const __m512d diff = _mm512_sub_pd(x, y);
  const __m512d diffNegT = _mm512_add_pd(_mm512_sub_pd(diff, x), y);
  r.low = TimesK(sum, sumNegT, r.bad);
  // a - b is x - y where a came first, else -(x - y), which is then not
  // zero, so its sign flips with the value's.
  const __m512d detail = TimesK(diff, diffNegT, r.bad);
  r.detail = _mm512_castsi512_pd(_mm512_mask_xor_epi64(
      _mm512_castpd_si512(detail), static_cast<__mmask8>(~aFirst), _mm512_castpd_si512(detail),
      _mm512_set1_epi64(INT64_MIN)));
  return r;
}

// Stores eight results and lets the reference redo the marked lanes from
// the operands as loaded (the outputs may overwrite the inputs).
inline void Store(__m512d a, __m512d b, const Analysed& r, double* low, double* detail) {
  _mm512_storeu_pd(low, r.low);
  _mm512_storeu_pd(detail, r.detail);
  if (r.bad == 0) return;
  alignas(64) double as[8], bs[8];
  _mm512_store_pd(as, a);
  _mm512_store_pd(bs, b);
  for (unsigned lane = 0; lane < 8; ++lane)
    if (r.bad & (1u << lane)) AnalysePairReference(as + lane, bs + lane, low + lane, detail + lane, 1);
}

}  // namespace

void AnalysePairAvx512(const double* upper, const double* lower, double* low, double* detail,
                       std::size_t width) {
  std::size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m512d a = _mm512_loadu_pd(upper + x), b = _mm512_loadu_pd(lower + x);
    const Analysed r = Analyse(a, b);
    Store(a, b, r, low + x, detail + x);
  }
  if (x < width) AnalysePairReference(upper + x, lower + x, low + x, detail + x, width - x);
}

void AnalyseLineAvx512(const double* in, double* out, std::size_t length) {
  const std::size_t half = length / 2;
  double* const low = out;
  double* const detail = out + half;
  const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  std::size_t s = 0;
  for (; s + 8 <= half; s += 8) {
    const __m512d first = _mm512_loadu_pd(in + 2 * s);
    const __m512d second = _mm512_loadu_pd(in + 2 * s + 8);
    const __m512d a = _mm512_permutex2var_pd(first, evens, second);
    const __m512d b = _mm512_permutex2var_pd(first, odds, second);
    Store(a, b, Analyse(a, b), low + s, detail + s);
  }
  for (; s < half; ++s) AnalysePairReference(in + 2 * s, in + 2 * s + 1, low + s, detail + s, 1);
  if (length % 2 != 0) out[length - 1] = in[length - 1];
}

}  // namespace wave::kernels

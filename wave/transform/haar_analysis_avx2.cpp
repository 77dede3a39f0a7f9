// AVX2 + FMA analysis kernels, exact to the bit against the scalar
// reference: every output is (a + b) * k or (a - b) * k, which
// simd::PlainHaar rounds as the extended reference does (exact_avx2.hpp).

#include <immintrin.h>

#include <cstddef>

#include "common/numeric.hpp"
#include "transform/encode_kernels.hpp"
#include "transform/exact_avx2.hpp"
#include "transform/haar_lines.hpp"

namespace wave::kernels {

namespace {

using namespace simd;

// low = (a + b) * k, detail = (a - b) * k for four pairs; false when a lane
// needs the reference.
inline bool Analyse4(__m256d a, __m256d b, __m256d& low, __m256d& detail) {
  if (AnyWild(a, b)) return false;
  __m256d okLow, okDetail;
  low = PlainHaar(a, b, numeric::kHaarK, okLow);
  detail = PlainHaar(a, Negate(b), numeric::kHaarK, okDetail);
  return Mask(_mm256_and_pd(okLow, okDetail)) == 0xF;
}

}  // namespace

void AnalysePairAvx2(const double* upper, const double* lower, double* low, double* detail,
                     std::size_t width) {
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256d l, d;
    if (Analyse4(_mm256_loadu_pd(upper + x), _mm256_loadu_pd(lower + x), l, d)) {
      _mm256_storeu_pd(low + x, l);
      _mm256_storeu_pd(detail + x, d);
    } else {
      AnalysePairReference(upper + x, lower + x, low + x, detail + x, 4);
    }
  }
  if (x < width) AnalysePairReference(upper + x, lower + x, low + x, detail + x, width - x);
}

void AnalyseLineAvx2(const double* in, double* out, std::size_t length) {
  const std::size_t half = length / 2;
  double* const low = out;
  double* const detail = out + half;
  std::size_t s = 0;
  for (; s + 4 <= half; s += 4) {
    const __m256d v0 = _mm256_loadu_pd(in + 2 * s);      // a0 b0 a1 b1
    const __m256d v1 = _mm256_loadu_pd(in + 2 * s + 4);  // a2 b2 a3 b3
    const __m256d a = _mm256_permute4x64_pd(_mm256_unpacklo_pd(v0, v1), 0xD8);  // a0 a1 a2 a3
    const __m256d b = _mm256_permute4x64_pd(_mm256_unpackhi_pd(v0, v1), 0xD8);  // b0 b1 b2 b3
    __m256d l, d;
    if (Analyse4(a, b, l, d)) {
      _mm256_storeu_pd(low + s, l);
      _mm256_storeu_pd(detail + s, d);
    } else {
      for (std::size_t i = s; i < s + 4; ++i)
        AnalysePairReference(in + 2 * i, in + 2 * i + 1, low + i, detail + i, 1);
    }
  }
  for (; s < half; ++s) AnalysePairReference(in + 2 * s, in + 2 * s + 1, low + s, detail + s, 1);
  if (length % 2 != 0) out[length - 1] = in[length - 1];
}

}  // namespace wave::kernels

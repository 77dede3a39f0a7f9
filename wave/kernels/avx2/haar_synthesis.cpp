// The synthesis kernels (vector/haar_synthesis.hpp) on AVX2 lanes.
#include "kernels/avx2/lanes.hpp"
#include "kernels/vector/haar_synthesis.hpp"

namespace wave::kernels {

void SynthesisePairAvx2(const SynthesisPair& pair, double* first, double* second,
                        std::size_t width) {
  // Lanes whose rounding the vector arithmetic cannot settle need the scalar extended-precision
  // result, so SynthesisePairReference is passed in as the kernel's second template argument.
  SynthesisePair<Avx2Lanes, SynthesisePairReference>(pair, first, second, width);
}

void SynthesiseLineAvx2(const double* in, double* out, std::size_t length) {
  SynthesiseLine<Avx2Lanes>(in, out, length);
}

}  // namespace wave::kernels

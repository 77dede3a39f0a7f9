// The synthesis kernels (vector/haar_synthesis.hpp) on AVX-512 lanes; the
// last columns of a pair that fill no vector of eight take the AVX2 kernel.
#include "kernels/avx512/lanes.hpp"
#include "kernels/vector/haar_synthesis.hpp"

namespace wave::kernels {

void SynthesisePairAvx512(const SynthesisPair& pair, double* first, double* second,
                          std::size_t width) {
  SynthesisePair<Avx512Lanes, SynthesisePairAvx2>(pair, first, second, width);
}

void SynthesiseLineAvx512(const double* in, double* out, std::size_t length) {
  SynthesiseLine<Avx512Lanes>(in, out, length);
}

}  // namespace wave::kernels

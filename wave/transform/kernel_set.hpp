// Which kernels a numeric operation runs: the scalar extended-precision
// reference, or the fast kernels that give the same doubles bit for bit.
//
// The fast kernels need a CPU with AVX2 and FMA (AVX-512F for the widest
// set) and the SSE unit in its
// default state (round to nearest, denormals kept); otherwise the reference
// runs. Setting the environment variable WAVE_NO_SIMD (to anything but "" or
// "0") forces the reference, so whole decodes can be compared both ways.
#pragma once

namespace wave::kernels {

// Avx512 runs the AVX-512F kernels where there are some and the AVX2 ones
// elsewhere.
enum class KernelSet { Reference, Avx2, Avx512 };

// True when this build has the set and this CPU can run it.
bool KernelSetAvailable(KernelSet set);

// The set a public operation uses now: the fastest available one, unless
// WAVE_NO_SIMD asks for the reference or the SSE control register is not in
// its default state.
KernelSet DefaultKernelSet();

}  // namespace wave::kernels

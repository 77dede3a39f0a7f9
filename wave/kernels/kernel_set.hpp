// The one place that chooses kernels: the level a public operation runs
// (wave/cpu.hpp says how a program chooses it) and the CPU features behind
// it, probed once.
//
// A level's kernels are a constant table per family (decode_kernels.hpp,
// encode_kernels.hpp): the reference table first, then each level's table
// made from the one below it with its own kernels put in, as
//   reference <- avx2 <- avx512   (x86-64)
//   reference <- neon             (ARM64)
// The fast kernels also need the vector unit in its default state (round to
// nearest, subnormals kept: SSE's MXCSR, ARM64's FPCR); otherwise the
// reference runs.
#pragma once

#include "wave/cpu.hpp"

namespace wave::kernels {

// The level a public numeric operation runs now: ActiveCpuSet(), or the
// reference where the vector unit's control register (MXCSR, FPCR) is not
// in its default state.
CpuSet ActiveKernelSet();

}  // namespace wave::kernels

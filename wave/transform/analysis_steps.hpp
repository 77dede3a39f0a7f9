// ForwardHaar's analysis steps over caller-owned scratch, for callers that
// run them more than once (the one-call encoder, channel after channel).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/encode_kernels.hpp"

namespace wave::transform {

// The scratch doubles AnalysisSteps needs for a width x height region.
std::size_t AnalysisScratch(std::uint32_t width, std::uint32_t height);

// levels + 1 analysis steps of the width x height region from `in` to `out`
// (rows `stride` apart; `out` may be `in`), as ForwardHaar does them, with
// `scratch` of AnalysisScratch(width, height) doubles. The caller holds the
// extended precision.
void AnalysisSteps(const double* in, double* out, std::uint32_t width, std::uint32_t height,
                   std::size_t stride, std::uint32_t levels, double* scratch,
                   const kernels::EncodeKernels& k);

}  // namespace wave::transform

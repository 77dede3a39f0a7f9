// The rate control's quantiser of a run (rate/quantize_run.hpp), written
// once for every vector set (V: the set's lanes), exact against
// QuantizeRunReference.
//
// RoundProduct's double road on every lane: the product p = s x rounded to
// the nearest integer r, kept where |p| < 2^20 and p lies further than
// 2^-30 from every half (there the extended product rounds the same way).
// Lanes that fail (ties, large or non-finite products) are coded one by one
// by the reference. The clamp and the zero rule are the reference's double
// operations in the same order, none fused. Where a lane is kept r is
// finite, so clamping by the lanes' min and max is std::clamp; a code the
// zero rule meets that is already zero stays zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rate/quantize_run.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

template <class V>
void QuantizeRunOn(const double* x, std::size_t count, const rate::RunQuantiser& q,
                   std::int32_t* out) {
  constexpr unsigned N = V::kLanes;
  const typename V::D scale = V::Splat(q.scale), factor = V::Splat(q.factor);
  const typename V::D limit = V::Splat(0x1p20), nearHalf = V::Splat(0.5 - 0x1p-30);
  const typename V::D largest = V::Splat(q.largest), least = V::Splat(-static_cast<double>(q.largest));
  const typename V::D zeroCost = V::Splat(q.zeroCost);
  const bool zeroRule = q.zeroCost > 0;
  std::size_t i = 0;
  for (; i + N <= count; i += N) {
    const typename V::D v = V::Load(x + i);
    const typename V::D p = V::Mul(scale, v);
    const typename V::D r = V::RoundToNearest(p);
    const unsigned kept = V::Bits(
        V::And(V::Above(limit, V::Abs(p)), V::Above(nearHalf, V::Abs(V::Sub(p, r)))));
    typename V::D code = V::Min(V::Max(r, least), largest);
    if (zeroRule) {
      const typename V::D e = V::Sub(v, V::Mul(code, factor));
      const typename V::D saved = V::Sub(V::Mul(v, v), V::Mul(e, e));
      code = V::Select(V::Above(zeroCost, saved), code, V::Zero());
    }
    V::StoreCodes(out + i, code);
    if (kept != V::kAllLanes)
      for (unsigned lane = 0; lane < N; ++lane)
        if (!(kept & (1u << lane))) rate::QuantizeRunReference(x + i + lane, 1, q, out + i + lane);
  }
  rate::QuantizeRunReference(x + i, count - i, q, out + i);
}

}  // namespace
}  // namespace wave::kernels

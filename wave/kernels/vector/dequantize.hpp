// The dequantiser rows, written once for every vector set (V: the set's
// lanes), exact to the bit against DequantizeRow.
//
// The reference forms code * f in extended precision and rounds it once to
// a double. A code of magnitude below 2^11 times a 53-bit f needs at most
// 64 significant bits, so the extended product is exact and its one
// rounding is the correctly rounded product, which is what a double
// multiplication gives (both keep subnormals; the fast kernels run only with
// the vector unit rounding to nearest and without flush-to-zero: SSE's
// MXCSR, ARM64's FPCR). Vectors with
// a larger code (the set's SmallCodes tells), and factors beyond 2^1000 or
// not finite, go to the reference. Codes read from an image file are at
// most 255 in magnitude.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/decode_kernels.hpp"
#include "quantise/group_kernels.hpp"

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

// out[i] = codes[i] * factor for codes of type Code; V::SmallCodes loads
// V::CodesPerLoad<Code> codes as doubles where all are below 2^11 in
// magnitude. Reference runs a stretch the vectors leave, Tail the last
// codes that fill no load.
template <class V, typename Code, auto Reference, auto Tail>
void DequantizeCodes(const Code* codes, double* out, std::size_t count, double factor) {
  if (!(std::fabs(factor) <= 0x1p+1000)) return Reference(codes, out, count, factor);
  constexpr std::size_t kCodes = V::template CodesPerLoad<Code>;
  constexpr std::size_t kVectors = kCodes / V::kLanes;
  const typename V::D f = V::Splat(factor);
  std::size_t i = 0;
  for (; i + kCodes <= count; i += kCodes) {
    typename V::D values[kVectors];
    if (!V::SmallCodes(codes + i, values)) {
      Reference(codes + i, out + i, kCodes, factor);
      continue;
    }
    for (std::size_t h = 0; h < kVectors; ++h)
      V::Store(out + i + h * V::kLanes, V::Mul(values[h], f));
  }
  if (i < count) Tail(codes + i, out + i, count - i, factor);
}

}  // namespace
}  // namespace wave::kernels

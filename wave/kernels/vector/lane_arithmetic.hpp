// Exact arithmetic and loops the shared kernels have in common, over a
// set's lanes (avx2/exact.hpp gives the method they serve).
#pragma once

#include <cstddef>

namespace wave::kernels {
// Compiled once per set with that set's flags: nothing here may be shared
// between the sets' object files.
namespace {

// s + t = a + b exactly (Knuth).
template <class V>
inline void TwoSum(typename V::D a, typename V::D b, typename V::D& s, typename V::D& t) {
  s = V::Add(a, b);
  const typename V::D bb = V::Sub(s, a);
  t = V::Add(V::Sub(a, V::Sub(s, bb)), V::Sub(b, bb));
}
// s + t = a + b exactly when |a| >= |b| (or a = 0).
template <class V>
inline void FastTwoSum(typename V::D a, typename V::D b, typename V::D& s, typename V::D& t) {
  s = V::Add(a, b);
  t = V::Sub(b, V::Sub(s, a));
}

// The lanes where hi is the double nearest to every value within err of
// hi + lo; hi must be hi + lo rounded. Rounding is monotonic, so where
// hi + (lo + margin) and hi + (lo - margin) agree they are hi, and so is
// every value between. err gets a floor of 2^-950, so zero, subnormal and
// tiny hi (below about 2^-900, where the double-double's error terms could
// have lost bits to underflow) fail.
template <class V>
inline typename V::M Settled(typename V::D hi, typename V::D lo, typename V::D err) {
  const typename V::D margin = V::Add(err, V::Splat(0x1p-950));
  return V::Equal(V::Add(hi, V::Add(lo, margin)), V::Add(hi, V::Sub(lo, margin)));
}

// Runs vectorAt(at) on the interior pairs j .. m-3 of a line of m pairs
// (where every neighbour the edge-aware rule reads exists), N at a time;
// the last N overlap the ones before when m - 4 is not a multiple of N, so
// vectorAt must write its pairs alone and read none it writes. Returns the
// first pair left to the caller.
template <unsigned N, typename VectorAt>
std::size_t InteriorVectors(std::size_t j, std::size_t m, VectorAt&& vectorAt) {
  if (m < N + 4) return j;
  for (; j + N <= m - 2; j += N) vectorAt(j);
  if (j < m - 2) {
    vectorAt(m - 2 - N);
    j = m - 2;
  }
  return j;
}

}  // namespace
}  // namespace wave::kernels

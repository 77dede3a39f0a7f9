// Which group an element belongs to, decided element by element from the
// definition of the sub-band layout (independently of the library's walk).
#pragma once

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace wave::testing {

inline std::uint32_t Shifted(std::uint32_t v, std::int64_t t) { return t >= 32 ? 0u : v >> t; }

inline bool InRegion(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                     std::int64_t t) {
  return x < Shifted(w, t) && y < Shifted(h, t);
}

// Detail group g = 0..n is region g minus region g+1; group n+1 is region n+1.
inline std::int64_t GroupOf(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                            std::int64_t n) {
  if (InRegion(x, y, w, h, n + 1)) return n + 1;
  for (std::int64_t g = 0; g <= n; ++g)
    if (InRegion(x, y, w, h, g) && !InRegion(x, y, w, h, g + 1)) return g;
  return -1;
}

inline std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

inline std::vector<double> RandomCoefficients(std::size_t count, std::uint32_t seed, double range) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-range, range);
  std::vector<double> v(count);
  for (double& c : v) c = dist(rng);
  return v;
}

}  // namespace wave::testing

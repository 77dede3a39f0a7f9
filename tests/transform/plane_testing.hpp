// Small helpers for the transform tests: planes with guard cells around
// them, bit patterns, random samples.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace wave::testing {

inline std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A value no transform produces from the test data: marks untouched cells.
inline constexpr double kUntouched = -12345.678;

// A plane of `size` doubles with guard cells before and after it, so that a
// write outside the plane is seen.
class GuardedPlane {
 public:
  static constexpr std::size_t kGuard = 64;

  explicit GuardedPlane(std::size_t size, double fill = kUntouched)
      : cells_(size + 2 * kGuard, kUntouched), size_(size) {
    for (double& c : span()) c = fill;
  }
  std::span<double> span() { return {cells_.data() + kGuard, size_}; }
  std::span<const double> span() const { return {cells_.data() + kGuard, size_}; }
  double& operator[](std::size_t i) { return cells_[kGuard + i]; }
  double operator[](std::size_t i) const { return cells_[kGuard + i]; }
  std::size_t size() const { return size_; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (Bits(cells_[i]) != Bits(kUntouched) ||
          Bits(cells_[kGuard + size_ + i]) != Bits(kUntouched))
        return false;
    return true;
  }

 private:
  std::vector<double> cells_;
  std::size_t size_;
};

// Samples on the 0..255 scale, as an image gives them.
inline std::vector<double> RandomSamples(std::size_t count, std::uint32_t seed, double lo = 0.0,
                                         double hi = 255.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(count);
  for (double& x : v) x = dist(rng);
  return v;
}

}  // namespace wave::testing

#include "rate/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "wave/transform.hpp"
#include "wave/types.hpp"

namespace rate {

namespace {

// The decoder's inverse colour constants: how an error in Y, U or V spreads
// into R, G and B.
constexpr double kRFromV = 1.140251;
constexpr double kBFromU = 2.028398;
constexpr double kGFromRest = 1.694915;

// Sorts magnitudes (non-negative doubles, no NaN) largest first, as
// std::sort with std::greater<> does: the bit patterns of such doubles sort
// as their values, so a radix sort on them gives the same sequence, and in
// linear time.
void SortLargestFirst(std::vector<double>& magnitudes) {
  const std::size_t n = magnitudes.size();
  if (n < 4096) {
    std::sort(magnitudes.begin(), magnitudes.end(), std::greater<>());
    return;
  }
  // Keys inverted, so that ascending keys are descending values.
  std::vector<std::uint64_t> keys(n), spare(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = ~std::bit_cast<std::uint64_t>(magnitudes[i]);
  constexpr int kDigitBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    std::vector<std::size_t> start(kBuckets + 1, 0);
    for (const std::uint64_t key : keys) ++start[((key >> shift) & (kBuckets - 1)) + 1];
    // A digit that every key shares moves nothing.
    if (std::find(start.begin() + 1, start.end(), n) != start.end()) continue;
    for (std::size_t b = 1; b <= kBuckets; ++b) start[b] += start[b - 1];
    for (const std::uint64_t key : keys) spare[start[(key >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(spare);
  }
  for (std::size_t i = 0; i < n; ++i) magnitudes[i] = std::bit_cast<double>(~keys[i]);
}

}  // namespace

Picture PictureFromSamples(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                           std::span<const std::uint8_t> samples) {
  if (channels != 1 && channels != 3)
    throw std::invalid_argument("PictureFromSamples: 1 or 3 channels");
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels;
  const std::size_t n = picture.PixelCount();
  if (samples.size() < n * channels)
    throw std::invalid_argument("PictureFromSamples: too few samples");
  for (std::uint32_t c = 0; c < channels; ++c) {
    picture.planes[c].resize(n);
    for (std::size_t i = 0; i < n; ++i) picture.planes[c][i] = samples[i * channels + c];
  }
  return picture;
}

int DeepestLevels(std::uint32_t width, std::uint32_t height) {
  if (width < 2 || height < 2) return -1;
  int levels = 0;
  while (levels < static_cast<int>(wave::kMaxDecoderLevels) && (width >> (levels + 1)) >= 2 &&
         (height >> (levels + 1)) >= 2)
    ++levels;
  return levels;
}

Analysis Analyse(const Picture& picture, std::uint32_t levels) {
  Analysis a;
  a.width = picture.width;
  a.height = picture.height;
  a.levels = levels;
  a.channels = picture.channels;
  a.groupCount = levels + 2;
  const std::uint32_t w = a.width, h = a.height;
  const std::size_t n = a.PixelCount();

  // Region g (the top-left (w >> g) x (h >> g)) minus region g + 1 is group
  // g; region levels + 1 is the approximation.
  a.groupOf.assign(n, 0);
  for (std::uint32_t g = 1; g <= levels + 1; ++g)
    for (std::uint32_t y = 0; y < (h >> g); ++y)
      std::fill_n(a.groupOf.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w), w >> g,
                  static_cast<std::uint8_t>(g));
  a.groupSize.assign(a.groupCount, 0);
  for (std::uint8_t g : a.groupOf) ++a.groupSize[g];

  if (a.channels == 1) {
    a.reference[0] = picture.planes[0];
    a.coefficients[0].resize(n);
    wave::ForwardHaar(picture.planes[0], a.coefficients[0], w, h, w, h, levels);
    a.weight = {1.0, 0.0, 0.0};
  } else {
    for (int c = 0; c < 3; ++c) {
      a.reference[c].resize(n);
      a.coefficients[c].resize(n);
    }
    const auto& r = picture.planes[0];
    const auto& g = picture.planes[1];
    const auto& b = picture.planes[2];
    for (std::size_t i = 0; i < n; ++i) {
      const long double y = (r[i] * 0.3L + g[i] * 0.59L) + b[i] * 0.11L;
      const double ys = static_cast<double>(y);
      a.reference[0][i] = ys;
      a.reference[1][i] = static_cast<double>((b[i] - static_cast<long double>(ys)) * 0.493L);
      a.reference[2][i] = static_cast<double>((r[i] - static_cast<long double>(ys)) * 0.877L);
    }
    wave::RgbToYuvPlanes(r, g, b, a.coefficients[0], a.coefficients[1], a.coefficients[2], w, h,
                         w, h, levels);
    const double gy = kGFromRest * 0.59, gu = kGFromRest * 0.11 * kBFromU,
                 gv = kGFromRest * 0.3 * kRFromV;
    a.weight = {2.0 + gy * gy, kBFromU * kBFromU + gu * gu, kRFromV * kRFromV + gv * gv};
  }

  for (std::uint32_t c = 0; c < a.channels; ++c) {
    auto& groups = a.magnitudes[c];
    groups.assign(a.groupCount, {});
    for (std::uint32_t g = 0; g < a.groupCount; ++g) groups[g].reserve(a.groupSize[g]);
    const auto& coefficients = a.coefficients[c];
    for (std::size_t i = 0; i < n; ++i)
      groups[a.groupOf[i]].push_back(std::fabs(coefficients[i]));
    for (auto& magnitudes : groups) SortLargestFirst(magnitudes);
  }
  return a;
}

}  // namespace rate

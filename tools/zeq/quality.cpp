/*
 * Compares two images in a single pass over their samples, gathering squared errors and largest
 * differences per channel and overall, then turns the sums into mean squared error and PSNR.
 */
#include "zeq/quality.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace zeq {

namespace {

// A count of 0 gives an error of 0 rather than a division by zero, and an error of 0 gives
// infinite PSNR. A mean squared error of 1 gives 10 * log10(65025), about 48.13 dB.
void Finish(ChannelDifference& d, double sumOfSquares, std::uint64_t count) {
  d.meanSquaredError = count ? sumOfSquares / static_cast<double>(count) : 0.0;
  d.psnr = d.meanSquaredError > 0 ? 10.0 * std::log10(255.0 * 255.0 / d.meanSquaredError)
                                  : std::numeric_limits<double>::infinity();
}

}  // namespace

Difference MeasureDifference(const imageio::Image& a, const imageio::Image& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
      a.samples.size() != b.samples.size())
    throw std::invalid_argument("MeasureDifference: images of different size or kind");
  Difference result;
  result.channels = a.channels;
  std::array<double, 3> sums{};  // exact: integers far below 2^53 per image
  double total = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const int diff = std::abs(int{a.samples[i]} - int{b.samples[i]});
    // Samples are interleaved, so with 3 channels sample 7 belongs to channel 1. The arrays hold
    // three channels at most.
    const std::size_t channel = i % a.channels;
    sums[channel] += double(diff) * diff;
    total += double(diff) * diff;
    ChannelDifference& c = result.perChannel[channel];
    if (diff > c.maxDifference) c.maxDifference = diff;
    if (diff > result.overall.maxDifference) result.overall.maxDifference = diff;
  }
  const std::uint64_t pixels = a.PixelCount();
  for (std::uint32_t c = 0; c < a.channels; ++c) Finish(result.perChannel[c], sums[c], pixels);
  // The overall mean is taken over samples, not pixels: a 2x2 image of 3 channels divides by 12.
  Finish(result.overall, total, pixels * a.channels);
  return result;
}

}  // namespace zeq

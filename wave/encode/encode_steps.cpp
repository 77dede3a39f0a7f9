// The shared pieces of EncodeImage's roads (see encode_steps.hpp).
#include "encode/encode_steps.hpp"

#include <utility>

#include "file/image_writer.hpp"
#include "quantise/group_kernels.hpp"
#include "wave/coding.hpp"
#include "wave/types.hpp"

namespace wave::encode {

// For a grey image samples[1] and samples[2] are never touched and may be null, as EncodeDense
// passes them.
void PixelRowSamples(const EncodeRequest& request, std::uint32_t y, double* const samples[3],
                     const kernels::EncodeKernels& k) {
  const std::size_t w = request.shape.width;
  if (request.shape.channels == 3) {
    k.rgbBytesToYuvRow(request.pixels.Row(y), samples[0], samples[1], samples[2], w);
  } else {
    const std::uint8_t* const in = request.pixels.Row(y);
    double* const out = samples[0];
    for (std::size_t x = 0; x < w; ++x) out[x] = in[x];
  }
}

std::vector<double> GroupScales(double* region, std::size_t stride, const Shape& shape,
                                std::uint32_t levels, std::int32_t bits,
                                std::span<const FinestGroup> known,
                                const kernels::EncodeKernels& k) {
  const std::int64_t n = levels;
  // Levels 2 makes four groups: 0..2 are details and 3 is the remaining low band, which is scanned
  // but not thresholded.
  const auto groups = static_cast<std::size_t>(n + 2);
  const std::size_t first = known.size();
  // An empty group keeps the starting extremes and gets m / 1e8.
  std::vector<double> lo(groups, quantise::kExtremesLowStart);
  std::vector<double> hi(groups, quantise::kExtremesHighStart);
  for (std::size_t g = 0; g < first; ++g) {
    lo[g] = known[g].lo;
    hi[g] = known[g].hi;
  }
  // With no known group there is no threshold to take, and 0.0 makes SettleDetails scan without
  // thresholding.
  const double threshold = known.empty() ? 0.0 : known[0].threshold;
  // One known group and a height of 5 leave rows 0 and 1: rows 2 and 3 are detail rows, and row 4,
  // the odd last one, belongs to group 0 as well.
  for (std::uint32_t y = 0; y < (shape.height >> first); ++y) {  // the known groups alone below
    double* const row = region + std::size_t{y} * stride;
    quantise::ForEachRowSegment(
        shape.width, shape.height, n, y,
        [&](std::int64_t g, std::uint32_t begin, std::uint32_t end) {
          const auto at = static_cast<std::size_t>(g);
          // The remaining rows still have segments of known groups, such as the right part of an
          // upper row, whose extremes are already final.
          if (at < first) return;
          if (g <= n)
            SettleDetails(row + begin, end - begin, threshold, lo[at], hi[at], k);
          else
            k.scanExtremesRow(row + begin, end - begin, lo[at], hi[at]);
        });
  }
  const std::int32_t m = quantise::LargestCode(bits);
  std::vector<double> scales(groups);
  // Runs after the whole scan, since a group's extremes come from many rows, and from coefficients
  // already thresholded, the values the quantiser will see.
  for (std::size_t g = 0; g < groups; ++g) scales[g] = quantise::ChooseScale(m, lo[g], hi[g]);
  return scales;
}

// Channel c has its symbols at 2c and its values at 2c + 1; a grey image leaves the last four
// arrays empty.
CodedChannels::CodedChannels(const Shape& shape) {
  for (int c = 0; c < shape.channels; ++c) {
    streams_[Index(c, 0)] = file::ByteArray(shape.elements);
    streams_[Index(c, 1)] = file::ByteArray(shape.elements);
  }
}

// Has to be called for each of the image's channels before Write, which takes the scales and the
// used lengths of the streams from here.
void CodedChannels::Done(int c, std::vector<double> scales, std::uint32_t symbolCount,
                         std::uint32_t valueCount) {
  const auto i = static_cast<std::size_t>(c);
  scales_[i] = std::move(scales);
  symbolCounts_[i] = symbolCount;
  valueCounts_[i] = valueCount;
}

std::uint64_t CodedChannels::Write(const EncodeRequest& request) {
  const file::CodedImage image{request.shape.width,
                               request.shape.height,
                               request.pixelType,
                               request.levels,
                               {scales_[0], scales_[1], scales_[2]},
                               request.bits};
  // Hands the writer views into streams_ cut to the counts from Done, not to the full room of one
  // byte per element.
  const file::ChannelSource source = [&](int c) -> file::CodedChannel {
    const auto i = static_cast<std::size_t>(c);
    return {symbols(c), symbolCounts_[i], values(c), valueCounts_[i]};
  };
  if (request.destination.stream)
    file::WriteCodedWaveStream(*request.destination.stream, image, source, kOp);
  else
    file::WriteCodedWaveFile(request.destination.fileName, image, source, kOp);
  // The size is worked out from the counts, not measured: the header, then per channel 8 bytes a
  // scale and the two packed streams. With levels 2 the scales take 4 x 8 = 32 bytes a channel.
  std::uint64_t bytes = kWaveHeaderSize;
  for (int c = 0; c < request.shape.channels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    bytes += std::uint64_t{8} * scales_[i].size() + PackedSymbolBytes(symbolCounts_[i]) +
             PackedValueBytes(valueCounts_[i], static_cast<std::uint32_t>(request.bits[i]));
  }
  return bytes;
}

}  // namespace wave::encode

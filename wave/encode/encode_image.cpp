// EncodeImage: pixels to an image file, one channel at a time in three
// passes over one plane of doubles, giving the bytes of the plain encode
// road.
//
// 1. The transform. Its first step runs straight from the pixel rows, a
//    pair at a time: the bytes become samples (and Y, U, V) in row buffers,
//    each row is analysed along the row, and the pair across the columns
//    into the plane. The coarser steps are ForwardHaar's on the low band,
//    in place, as the road's own recursion does them.
// 2. The details are thresholded and every group's extremes found; the
//    scales follow. Neither depends on the order the elements are visited
//    in: the first step settles group 0 as it writes it, and one pass over
//    the low band's rows the coarser groups.
// 3. The channel is quantised row by row and its codes go straight to the
//    zero-run coder; the file is written once every channel is coded.
#include "wave/encode.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

#include "common/numeric.hpp"
#include "file/buffers.hpp"
#include "file/code_writer.hpp"
#include "file/contract.hpp"
#include "file/image_writer.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "transform/analysis_steps.hpp"
#include "transform/encode_kernels.hpp"
#include "transform/scratch_plane.hpp"
#include "wave/types.hpp"

namespace wave {

namespace {

using transform::ScratchPlane;

constexpr const char* kOp = "EncodeImage";

struct Shape {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t elements;
};

// Thresholds (when threshold > 0) and scans for extremes `count` detail
// coefficients of one group.
void SettleDetails(double* coefficients, std::size_t count, double threshold, double& lo,
                   double& hi, const kernels::EncodeKernels& k) {
  if (threshold > 0) k.thresholdRow(coefficients, count, threshold);
  k.scanExtremesRow(coefficients, count, lo, hi);
}

// Group 0's extremes (its coefficients final and thresholded), found by
// the first step as it writes them.
struct FinestGroup {
  double threshold;
  double lo = quantise::kExtremesLowStart;
  double hi = quantise::kExtremesHighStart;
};

// Step 0 of the transform into `plane` from the channel's samples, which
// `toSamples(y, row)` makes for pixel row y (width doubles).
template <typename ToSamples>
void FirstStep(const Shape& shape, const kernels::EncodeKernels& k, double* plane,
               FinestGroup& finest, ToSamples&& toSamples) {
  const std::size_t w = shape.width;
  ScratchPlane rows(3 * w, ScratchPlane::Fill::Uncleared);
  double* const samples = rows.data();
  double* const analysed[2] = {rows.data() + w, rows.data() + 2 * w};  // upper, lower
  const std::uint32_t half = shape.height / 2;
  for (std::uint32_t r = 0; r < half; ++r) {
    for (int which = 0; which < 2; ++which) {
      toSamples(2 * r + which, samples);
      k.analyseLine(samples, analysed[which], w);
    }
    double* const low = plane + r * w;
    double* const detail = plane + (half + r) * w;
    k.analysePair(analysed[0], analysed[1], low, detail, w);
    // The right part of the low row and all of the detail row are group 0.
    SettleDetails(low + w / 2, w - w / 2, finest.threshold, finest.lo, finest.hi, k);
    SettleDetails(detail, w, finest.threshold, finest.lo, finest.hi, k);
  }
  if (shape.height % 2 != 0) {  // the odd last row: analysed along the row only
    toSamples(shape.height - 1, samples);
    double* const row = plane + (shape.height - 1) * w;
    k.analyseLine(samples, row, w);
    SettleDetails(row, w, finest.threshold, finest.lo, finest.hi, k);
  }
}

// Thresholds the details of the coarser groups of one plane (when
// threshold > 0) and returns the scales of all its groups.
std::vector<double> ThresholdAndScale(double* plane, const Shape& shape, std::int64_t levels,
                                      std::int32_t bits, const FinestGroup& finest,
                                      const kernels::EncodeKernels& k) {
  const auto groups = static_cast<std::size_t>(levels + 2);
  // An empty group keeps the starting extremes and gets m / 1e8.
  std::vector<double> lo(groups, quantise::kExtremesLowStart);
  std::vector<double> hi(groups, quantise::kExtremesHighStart);
  lo[0] = finest.lo;
  hi[0] = finest.hi;
  for (std::uint32_t y = 0; y < shape.height / 2; ++y) {  // group 0 alone below
    double* const row = plane + std::size_t{y} * shape.width;
    quantise::ForEachRowSegment(
        shape.width, shape.height, levels, y,
        [&](std::int64_t g, std::uint32_t begin, std::uint32_t end) {
          const auto at = static_cast<std::size_t>(g);
          if (g == 0) return;
          if (g <= levels)
            SettleDetails(row + begin, end - begin, finest.threshold, lo[at], hi[at], k);
          else
            k.scanExtremesRow(row + begin, end - begin, lo[at], hi[at]);
        });
  }
  const std::int32_t m = quantise::LargestCode(bits);
  std::vector<double> scales(groups);
  for (std::size_t g = 0; g < groups; ++g) scales[g] = quantise::ChooseScale(m, lo[g], hi[g]);
  return scales;
}

// Quantises one plane row by row into the coder.
void QuantizeInto(const double* plane, const Shape& shape, std::int64_t levels,
                  const std::vector<double>& scales, const kernels::EncodeKernels& k,
                  std::vector<std::int32_t>& codes, file::CodeWriter& writer) {
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const double* const row = plane + std::size_t{y} * shape.width;
    quantise::ForEachRowSegment(
        shape.width, shape.height, levels, y,
        [&](std::int64_t g, std::uint32_t begin, std::uint32_t end) {
          k.quantizeRow(row + begin, codes.data() + begin, end - begin,
                        scales[static_cast<std::size_t>(g)]);
        });
    writer.Put(codes.data(), shape.width);
  }
}

}  // namespace

void EncodeImage(std::string_view fileName, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                 std::uint32_t levels, std::int32_t bits0, std::int32_t bits1,
                 std::int32_t bits2, double threshold) {
  const bool colour = pixelType == kPixelTypeColour;
  contract::Require(colour || pixelType == kPixelTypeGrey, kOp, "pixel type must be 8 or 24");
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::uint16_t>::max();
  contract::Require(width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide, kOp,
                    "sides must be 1..65535");
  const int channels = colour ? 3 : 1;
  const Shape shape{width, height, std::size_t{width} * height};
  contract::Require(pixels.size() / static_cast<std::size_t>(channels) >= shape.elements, kOp,
                    "fewer pixel bytes than width x height pixels");
  contract::Require(levels <= std::numeric_limits<std::uint8_t>::max(), kOp,
                    "levels must be 0..255");
  const std::array<std::int32_t, 3> bits = {bits0, bits1, bits2};
  for (int c = 0; c < channels; ++c)
    contract::Require(contract::ValidBits(bits[static_cast<std::size_t>(c)]), kOp,
                      "bit widths must be 1..8");

  numeric::ScopedExtendedPrecision precision;
  const auto& k = kernels::GetEncodeKernels(kernels::DefaultKernelSet());
  const std::size_t w = width;
  const std::int64_t n = levels;
  // One plane at a time: each channel converts the pixels itself, which
  // costs less than holding three planes.
  ScratchPlane plane(shape.elements, ScratchPlane::Fill::Uncleared);
  ScratchPlane rgb(colour ? 3 * w : 0, ScratchPlane::Fill::Uncleared);
  ScratchPlane lowBandScratch(levels > 0 ? transform::AnalysisScratch(width / 2, height / 2) : 0,
                              ScratchPlane::Fill::Uncleared);
  std::vector<std::int32_t> codes(w);
  std::array<std::vector<double>, 3> scales;
  std::array<file::ByteArray, 6> streams;  // symbols and values of each channel
  std::array<file::CodedChannel, 3> coded{};
  for (int c = 0; c < channels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    double* const data = plane.data();
    FinestGroup finest{threshold};
    if (colour) {
      FirstStep(shape, k, data, finest, [&](std::uint32_t y, double* out) {
        double* const red = rgb.data();
        double* const green = red + w;
        double* const blue = green + w;
        k.splitRgbRow(pixels.data() + std::size_t{y} * w * 3, red, green, blue, w);
        k.rgbToChannelRow(red, green, blue, out, w, c);
      });
    } else {
      FirstStep(shape, k, data, finest, [&](std::uint32_t y, double* out) {
        const std::uint8_t* const in = pixels.data() + std::size_t{y} * w;
        for (std::size_t x = 0; x < w; ++x) out[x] = in[x];
      });
    }
    if (levels > 0)
      transform::AnalysisSteps(data, data, width / 2, height / 2, w, levels - 1,
                               lowBandScratch.data(), k);
    scales[i] = ThresholdAndScale(data, shape, n, bits[i], finest, k);

    // A plane of N codes never gives more than N symbols or N values.
    streams[2 * i] = file::ByteArray(shape.elements);
    streams[2 * i + 1] = file::ByteArray(shape.elements);
    file::CodeWriter writer(shape.elements, bits[i], streams[2 * i].span(), 0,
                            streams[2 * i + 1].span(), 0, kOp);
    QuantizeInto(data, shape, n, scales[i], k, codes, writer);
    writer.Finish();
    coded[i] = {streams[2 * i].span(), writer.symbolCount(), streams[2 * i + 1].span(),
                writer.valueCount()};
  }

  const file::CodedImage image{width,
                               height,
                               pixelType,
                               levels,
                               {scales[0], scales[1], scales[2]},
                               bits};
  file::WriteCodedWaveFile(
      fileName, image, [&](int c) { return coded[static_cast<std::size_t>(c)]; }, kOp);
}

}  // namespace wave

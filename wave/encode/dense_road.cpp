// EncodeImage's plain road: one channel at a time in three passes over one
// plane of doubles.
//
// 1. The transform. Its first step runs straight from the pixel rows, a
//    pair at a time: the bytes become the channel's samples in two row
//    buffers, and the pair is analysed along both rows and then across the
//    columns into the plane. The coarser steps are ForwardHaar's on the low
//    band, in place, as the road's own recursion does them.
// 2. The details are thresholded and every group's extremes found; the
//    scales follow. Neither depends on the order the elements are visited
//    in: the first step settles group 0 as it writes it, and one pass over
//    the low band's rows the coarser groups.
// 3. The channel is quantised row by row and its codes go straight to the
//    zero-run coder.
#include <cstddef>
#include <utility>
#include <vector>

#include "encode/encode_steps.hpp"
#include "file/code_writer.hpp"
#include "transform/analysis_steps.hpp"
#include "transform/scratch_plane.hpp"

namespace wave::encode {

namespace {

using transform::ScratchPlane;

// Step 0 of the transform into `plane` from the channel's samples, which
// `toSamples(y, row)` makes for pixel row y (width doubles).
template <typename ToSamples>
void FirstStep(const Shape& shape, const kernels::EncodeKernels& k, double* plane,
               FinestGroup& finest, ToSamples&& toSamples) {
  const std::size_t w = shape.width;
  // The samples of both rows of a pair, then the kernel's scratch.
  ScratchPlane rows(4 * w, ScratchPlane::Fill::Uncleared);
  double* const samples[2] = {rows.data(), rows.data() + w};  // upper, lower
  double* const scratch = rows.data() + 2 * w;
  const std::uint32_t half = shape.height / 2;
  for (std::uint32_t r = 0; r < half; ++r) {
    toSamples(2 * r, samples[0]);
    toSamples(2 * r + 1, samples[1]);
    double* const low = plane + r * w;
    double* const detail = plane + (half + r) * w;
    k.analyseRowPair(samples[0], samples[1], low, detail, w, scratch);
    // The right part of the low row and all of the detail row are group 0.
    SettleDetails(low + w / 2, w - w / 2, finest.threshold, finest.lo, finest.hi, k);
    SettleDetails(detail, w, finest.threshold, finest.lo, finest.hi, k);
  }
  if (shape.height % 2 != 0) {  // the odd last row: analysed along the row only
    toSamples(shape.height - 1, samples[0]);
    double* const row = plane + (shape.height - 1) * w;
    k.analyseLine(samples[0], row, w);
    SettleDetails(row, w, finest.threshold, finest.lo, finest.hi, k);
  }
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

void EncodeDense(const EncodeRequest& request, CodedChannels& coded) {
  const Shape& shape = request.shape;
  const auto& k = kernels::ActiveEncodeKernels();
  const std::size_t w = shape.width;
  const std::uint32_t levels = request.levels;
  // One plane at a time: each channel converts the pixels itself, which
  // costs less than holding three planes.
  ScratchPlane plane(shape.elements, ScratchPlane::Fill::Uncleared);
  ScratchPlane rgb(shape.channels == 3 ? 3 * w : 0, ScratchPlane::Fill::Uncleared);
  ScratchPlane lowBandScratch(
      levels > 0 ? transform::AnalysisScratch(shape.width / 2, shape.height / 2) : 0,
      ScratchPlane::Fill::Uncleared);
  std::vector<std::int32_t> codes(w);
  for (int c = 0; c < shape.channels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    double* const data = plane.data();
    FinestGroup finest{request.threshold};
    if (shape.channels == 3) {
      FirstStep(shape, k, data, finest, [&](std::uint32_t y, double* out) {
        double* const red = rgb.data();
        double* const green = red + w;
        double* const blue = green + w;
        k.splitRgbRow(request.pixels.Row(y), red, green, blue, w);
        k.rgbToChannelRow(red, green, blue, out, w, c);
      });
    } else {
      FirstStep(shape, k, data, finest, [&](std::uint32_t y, double* out) {
        double* const samples[3] = {out, nullptr, nullptr};
        PixelRowSamples(request, y, samples, k);
      });
    }
    if (levels > 0)
      transform::AnalysisSteps(data, data, shape.width / 2, shape.height / 2, w, levels - 1,
                               lowBandScratch.data(), k);
    std::vector<double> scales =
        GroupScales(data, w, shape, levels, request.bits[i], {&finest, 1}, k);
    file::CodeWriter writer(shape.elements, request.bits[i], coded.symbols(c), 0,
                            coded.values(c), 0, kOp);
    QuantizeInto(data, shape, levels, scales, k, codes, writer);
    writer.Finish();
    coded.Done(c, std::move(scales), writer.symbolCount(), writer.valueCount());
  }
}

}  // namespace wave::encode

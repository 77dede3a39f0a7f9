// EncodeImage's road for thresholded images. Most of the finest group (three
// quarters of every plane) is zeros once thresholded, so each channel keeps
// only what the threshold leaves of it, with each value's place, and holds
// its coarser groups in a quarter plane:
//
// 1. The first step runs once over the pixel rows for all channels, a pair
//    of rows at a time (the bytes split and converted to Y, U and V once).
//    The low band goes to the quarter plane; the finest details are
//    thresholded, their extremes found and the non-zero ones kept.
// 2. The coarser steps run on the quarter planes, which are then
//    thresholded and scanned for the coarser groups' scales.
// 3. Each channel is quantised in plane order: the quarter plane's part of
//    a row code by code, the finest group's kept values with the zeros
//    between them counted.
//
// The bytes are those of the plain road: every value is computed by the
// same kernels from the same operands, and a code depends only on its
// value and its group's scale (a zero gives a zero code).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "encode/encode_steps.hpp"
#include "file/buffers.hpp"
#include "file/code_writer.hpp"
#include "transform/analysis_steps.hpp"
#include "transform/scratch_plane.hpp"

namespace wave::encode {

namespace {

using transform::ScratchPlane;

// An array that grows by doubling and is not cleared: kernels write up to
// a vector past what they keep.
template <typename T>
class GrowingArray {
 public:
  // Room for `more` elements after the kept ones.
  T* Room(std::size_t more) {
    if (size_ + more > room_) Grow(size_ + more);
    return data_.get() + size_;
  }
  void Keep(std::size_t count) { size_ += count; }
  std::size_t size() const { return size_; }
  const T* data() const { return data_.get(); }
  T operator[](std::size_t i) const { return data_[i]; }

 private:
  void Grow(std::size_t need) {
    const std::size_t room = std::max({need, 2 * room_, std::size_t{1} << 14});
    if (room > std::numeric_limits<std::size_t>::max() / sizeof(T))
      file::FailAllocation(std::numeric_limits<std::uint64_t>::max());
    std::unique_ptr<T[]> grown(new (std::nothrow) T[room]);
    if (!grown) file::FailAllocation(room * sizeof(T));
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(grown);
    room_ = room;
  }

  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

// The finest group's coefficients that the threshold leaves (non-zero, or
// not a number), in plane order, each with its place y * width + x (below
// 2^32 for sides up to 65535).
struct Survivors {
  GrowingArray<std::uint32_t> at;
  GrowingArray<double> value;
  std::size_t size() const { return at.size(); }
};

struct Channel {
  explicit Channel(std::size_t quarterElements, double threshold)
      : quarter(quarterElements, ScratchPlane::Fill::Uncleared), finest{threshold} {}
  ScratchPlane quarter;  // region 1 of the plane (the low band of step 0), rows width/2 apart
  FinestGroup finest;
  Survivors upper;  // rows 0 .. height/2 - 1: columns width/2 .. width - 1
  Survivors lower;  // rows height/2 .. height - 1
};

// Group 0's part of one row of details: thresholded, scanned and kept.
void SettleFinest(const double* row, std::size_t count, std::size_t firstAt, Channel& channel,
                  Survivors& survivors, const kernels::EncodeKernels& k) {
  FinestGroup& f = channel.finest;
  const std::size_t kept =
      k.keepRow(row, count, f.threshold, f.lo, f.hi, static_cast<std::uint32_t>(firstAt),
                survivors.at.Room(count + 8), survivors.value.Room(count + 8));
  survivors.at.Keep(kept);
  survivors.value.Keep(kept);
}

// Step 0 of every channel. False when the kept values pass `budget`.
bool FirstSteps(const EncodeRequest& request, std::vector<Channel>& channels,
                std::size_t budget, const kernels::EncodeKernels& k) {
  const Shape& shape = request.shape;
  const std::size_t w = shape.width;
  const std::size_t qw = w / 2;
  const auto n = static_cast<std::size_t>(shape.channels);
  // R, G, B; the samples of two pixel rows per channel; both rows analysed
  // along the row; the low row's right part; the detail row.
  ScratchPlane rows((3 + 2 * n + 4) * w, ScratchPlane::Fill::Uncleared);
  double* const rgb = rows.data();
  double* samples[2][3] = {};
  for (std::size_t which = 0; which < 2; ++which)
    for (std::size_t c = 0; c < n; ++c) samples[which][c] = rgb + (3 + which * n + c) * w;
  double* const analysed[2] = {rgb + (3 + 2 * n) * w, rgb + (4 + 2 * n) * w};
  double* const lowRight = rgb + (5 + 2 * n) * w;
  double* const detail = rgb + (6 + 2 * n) * w;
  auto kept = [&] {
    std::size_t total = 0;
    for (const Channel& channel : channels) total += channel.upper.size() + channel.lower.size();
    return total;
  };

  const std::uint32_t half = shape.height / 2;
  for (std::uint32_t r = 0; r < half; ++r) {
    PixelRowSamples(request, 2 * r, rgb, samples[0], k);
    PixelRowSamples(request, 2 * r + 1, rgb, samples[1], k);
    for (std::size_t c = 0; c < n; ++c) {
      Channel& channel = channels[c];
      k.analyseLine(samples[0][c], analysed[0], w);
      k.analyseLine(samples[1][c], analysed[1], w);
      // Columns are independent: the low band's columns go to the quarter
      // plane, the rest of the low row (group 0) to its own buffer.
      k.analysePair(analysed[0], analysed[1], channel.quarter.data() + r * qw, detail, qw);
      k.analysePair(analysed[0] + qw, analysed[1] + qw, lowRight, detail + qw, w - qw);
      SettleFinest(lowRight, w - qw, r * w + qw, channel, channel.upper, k);
      SettleFinest(detail, w, (half + r) * w, channel, channel.lower, k);
    }
    if (kept() > budget) return false;
  }
  if (shape.height % 2 != 0) {  // the odd last row: analysed along the row only
    PixelRowSamples(request, shape.height - 1, rgb, samples[0], k);
    for (std::size_t c = 0; c < n; ++c) {
      k.analyseLine(samples[0][c], detail, w);
      SettleFinest(detail, w, (shape.height - 1) * w, channels[c], channels[c].lower, k);
    }
  }
  return kept() <= budget;
}

// Codes the kept values with places before `end`, from `next` on, and the
// zeros between them, from place `from` to `end`.
void PutSurvivors(const Survivors& s, const std::vector<std::int32_t>& codes, std::size_t& next,
                  std::uint64_t from, std::uint64_t end, file::CodeWriter& writer) {
  std::uint64_t place = from;
  for (; next < s.size() && s.at[next] < end; ++next) {
    writer.PutZeroCodes(s.at[next] - place);
    writer.Put(codes.data() + next, 1);
    place = std::uint64_t{s.at[next]} + 1;
  }
  writer.PutZeroCodes(end - place);
}

std::vector<std::int32_t> SurvivorCodes(const Survivors& s, double scale,
                                        const kernels::EncodeKernels& k) {
  std::vector<std::int32_t> codes(s.size());
  k.quantizeRow(s.value.data(), codes.data(), codes.size(), scale);
  return codes;
}

// Quantises one channel in plane order into the coder.
void QuantizeChannel(Channel& channel, const Shape& shape, std::int64_t levels,
                     const std::vector<double>& scales, const kernels::EncodeKernels& k,
                     file::CodeWriter& writer) {
  const std::size_t w = shape.width;
  const std::size_t qw = w / 2;
  const std::vector<std::int32_t> upperCodes = SurvivorCodes(channel.upper, scales[0], k);
  const std::vector<std::int32_t> lowerCodes = SurvivorCodes(channel.lower, scales[0], k);
  std::vector<std::int32_t> codes(qw);
  std::size_t next = 0;
  const std::uint32_t half = shape.height / 2;
  for (std::uint32_t y = 0; y < half; ++y) {
    const double* const row = channel.quarter.data() + y * qw;
    quantise::ForEachRowSegment(
        shape.width, shape.height, levels, y,
        [&](std::int64_t g, std::uint32_t begin, std::uint32_t end) {
          if (g == 0) return;
          k.quantizeRow(row + begin, codes.data() + begin, end - begin,
                        scales[static_cast<std::size_t>(g)]);
        });
    writer.Put(codes.data(), qw);
    PutSurvivors(channel.upper, upperCodes, next, y * w + qw, (y + 1) * w, writer);
  }
  next = 0;
  PutSurvivors(channel.lower, lowerCodes, next, half * w, shape.elements, writer);
}

}  // namespace

bool EncodeSparse(const EncodeRequest& request, CodedChannels& coded) {
  const Shape& shape = request.shape;
  const auto& k = kernels::GetEncodeKernels(kernels::DefaultKernelSet());
  const std::uint32_t qw = shape.width / 2, qh = shape.height / 2;
  std::vector<Channel> channels;
  channels.reserve(static_cast<std::size_t>(shape.channels));
  for (int c = 0; c < shape.channels; ++c)
    channels.emplace_back(std::size_t{qw} * qh, request.threshold);
  // Kept values cost 12 bytes: past one per two pixels the plain road's
  // plane costs less.
  if (!FirstSteps(request, channels, shape.elements / 2, k)) return false;

  const std::uint32_t levels = request.levels;
  ScratchPlane lowBandScratch(levels > 0 ? transform::AnalysisScratch(qw, qh) : 0,
                              ScratchPlane::Fill::Uncleared);
  for (int c = 0; c < shape.channels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    Channel& channel = channels[i];
    if (levels > 0)
      transform::AnalysisSteps(channel.quarter.data(), channel.quarter.data(), qw, qh, qw,
                               levels - 1, lowBandScratch.data(), k);
    std::vector<double> scales =
        CoarseScales(channel.quarter.data(), qw, shape, levels, request.bits[i], channel.finest, k);
    file::CodeWriter writer(shape.elements, request.bits[i], coded.symbols(c), 0,
                            coded.values(c), 0, kOp);
    QuantizeChannel(channel, shape, levels, scales, k, writer);
    writer.Finish();
    coded.Done(c, std::move(scales), writer.symbolCount(), writer.valueCount());
    channel = Channel(0, 0.0);  // its memory goes back
  }
  return true;
}

}  // namespace wave::encode

// EncodeImage's road for thresholded images. Most of the detail groups
// (three quarters of every plane for group 0 alone) is zeros once
// thresholded, so each channel keeps only what the threshold leaves of
// them, with each value's place:
//
// 1. The first analysis steps run as the pixel rows come, for all channels
//    at once (the bytes split and converted to Y, U and V once). Each step
//    analyses a pair of its region's rows as soon as both have come: its
//    details are thresholded, their extremes found and the non-zero ones
//    kept, and its low row goes on to the next step. The last streamed
//    step's low rows make a small plane, the region the remaining steps
//    analyse in place as ForwardHaar does.
// 2. That region is thresholded and scanned for its groups' scales; the
//    streamed groups' extremes are known from step 1.
// 3. Each channel is quantised in plane order: the small plane's part of a
//    row code by code, the streamed groups' kept values with the zeros
//    between them counted.
//
// The bytes are those of the plain road: every value is computed by the
// same kernels from the same operands, and a code depends only on its
// value and its group's scale (a zero gives a zero code).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "encode/encode_steps.hpp"
#include "file/buffers.hpp"
#include "file/code_writer.hpp"
#include "transform/analysis_steps.hpp"
#include "transform/region.hpp"
#include "transform/scratch_plane.hpp"

namespace wave::encode {

namespace {

using transform::ScratchPlane;

// At most this many steps are streamed; the region after them is 1/1024
// of the plane.
constexpr std::uint32_t kMaxStreamedSteps = 5;

// An array that grows by doubling and is not cleared: kernels write up to
// a vector past what they keep. It grows by realloc, which moves a large
// block's pages rather than copying them into fresh ones.
template <typename T>
class GrowingArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowingArray() = default;
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;
  GrowingArray(GrowingArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        room_(std::exchange(other.room_, 0)) {}
  ~GrowingArray() { std::free(data_); }

  // Room for `more` elements after the kept ones.
  T* Room(std::size_t more) {
    if (size_ + more > room_) Grow(size_ + more);
    return data_ + size_;
  }
  void Keep(std::size_t count) { size_ += count; }
  std::size_t size() const { return size_; }
  const T* data() const { return data_; }

 private:
  void Grow(std::size_t need) {
    const std::size_t room = std::max({need, 2 * room_, std::size_t{1} << 14});
    if (room > std::numeric_limits<std::size_t>::max() / sizeof(T))
      file::FailAllocation(std::numeric_limits<std::uint64_t>::max());
    void* grown = std::realloc(data_, room * sizeof(T));
    if (grown == nullptr) file::FailAllocation(room * sizeof(T));
    data_ = static_cast<T*>(grown);
    room_ = room;
  }

  T* data_ = nullptr;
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

  // Where a kernel keeps up to `count` more values (places from firstAt),
  // with room for the eight more its vectors may write.
  kernels::KeptRow Room(std::size_t count, std::size_t firstAt) {
    return {static_cast<std::uint32_t>(firstAt), at.Room(count + 8), value.Room(count + 8), 0};
  }
  // Takes what the kernel kept there.
  void Keep(const kernels::KeptRow& row) {
    at.Keep(row.kept);
    value.Keep(row.kept);
  }
};

// One streamed detail group of a channel: its extremes and what the
// threshold leaves of it.
struct StreamedGroup {
  FinestGroup extremes;
  Survivors upper;  // the low rows' right parts (rows 0 .. (H >> (g+1)) - 1)
  Survivors lower;  // the detail rows and an odd last row

  // Thresholds, scans and keeps `count` details from place firstAt on.
  void Settle(const double* row, std::size_t count, std::size_t firstAt, Survivors& survivors,
              const kernels::EncodeKernels& k) {
    kernels::KeptRow kept = survivors.Room(count, firstAt);
    kept.kept = k.keepRow(row, count, extremes.threshold, extremes.lo, extremes.hi,
                          kept.firstAt, kept.at, kept.value);
    survivors.Keep(kept);
  }
  std::size_t size() const { return upper.size() + lower.size(); }
};

// Analysis step t of one channel, fed its region's rows one at a time (the
// pixel rows' samples for step 0, the low bands of step t - 1 after). A row
// taken stays unchanged until the row after it has been taken.
class StreamedStep {
 public:
  StreamedStep(const Shape& shape, std::uint32_t t)
      : stride_(shape.width),
        width_(shape.width >> t),
        height_(shape.height >> t),
        rows_(4 * std::size_t{width_} + 16 + 2 * std::size_t{width_ / 2},
              ScratchPlane::Fill::Uncleared) {}

  // Takes the region's next row; when it completes a pair, returns its low
  // band (width / 2 values, the next region's row), which stays unchanged
  // until the pair after next.
  const double* Take(const double* row, StreamedGroup& group, const kernels::EncodeKernels& k) {
    const std::size_t w = width_;
    double* const scratch = rows_.data();  // 4 * w + 16 doubles
    const std::uint32_t j = received_++;
    if (height_ % 2 != 0 && j + 1 == height_) {  // the odd last row: along the row only
      k.analyseLine(row, scratch, w);
      group.Settle(scratch, w, std::size_t{j} * stride_, group.lower, k);
      return nullptr;
    }
    if (j % 2 == 0) {
      upper_ = row;
      return nullptr;
    }
    const std::size_t i = j / 2, half = w / 2;
    double* const lowBand = rows_.data() + 4 * w + 16 + (i % 2) * half;
    // The details: the low row's right part (w - half) and the detail row (w).
    FinestGroup& e = group.extremes;
    kernels::KeptRow upperKept = group.upper.Room(w - half, i * stride_ + half);
    kernels::KeptRow lowerKept = group.lower.Room(w, (height_ / 2 + i) * stride_);
    k.analyseAndKeepRowPair(upper_, row, w, e.threshold, lowBand, e.lo, e.hi, upperKept,
                            lowerKept, scratch);
    group.upper.Keep(upperKept);
    group.lower.Keep(lowerKept);
    return lowBand;
  }

 private:
  std::size_t stride_;  // the plane's width: places are y * stride + x
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t received_ = 0;
  const double* upper_ = nullptr;  // the pair's first row, until the second comes
  ScratchPlane rows_;  // the kernels' scratch, then two low bands in turn
};

// How many steps are streamed: step 0, and each later one up to levels
// that can change samples (the steps after the streamed ones run on the
// region left, where a step that cannot change samples does nothing).
std::uint32_t StreamedSteps(const Shape& shape, std::uint32_t levels) {
  std::uint32_t steps = 1;
  while (steps <= levels && steps < kMaxStreamedSteps &&
         transform::StepChangesSamples(transform::RegionOfStep(shape.width, shape.height, steps)))
    ++steps;
  return steps;
}

struct Channel {
  Channel(const Shape& shape, std::uint32_t streamed, double threshold)
      : region(std::size_t{shape.width >> streamed} * (shape.height >> streamed),
               ScratchPlane::Fill::Uncleared),
        regionWidth(shape.width >> streamed) {
    for (std::uint32_t t = 0; t < streamed; ++t) {
      steps.emplace_back(shape, t);
      groups.push_back({FinestGroup{threshold}, {}, {}});
    }
  }

  // Feeds the channel's samples of the next pixel row through the steps.
  void Take(const double* samples, const kernels::EncodeKernels& k) {
    const double* row = samples;
    for (std::size_t t = 0; t < steps.size(); ++t) {
      row = steps[t].Take(row, groups[t], k);
      if (row == nullptr) return;
    }
    if (regionWidth != 0)
      std::memcpy(region.data() + std::size_t{regionRows} * regionWidth, row,
                  regionWidth * sizeof(double));
    ++regionRows;
  }

  void Release() {
    steps.clear();
    groups.clear();
    region = ScratchPlane(0, ScratchPlane::Fill::Uncleared);
  }

  std::size_t kept() const {
    std::size_t total = 0;
    for (const StreamedGroup& group : groups) total += group.size();
    return total;
  }

  std::vector<StreamedStep> steps;
  std::vector<StreamedGroup> groups;
  ScratchPlane region;  // the region after the streamed steps, rows regionWidth apart
  std::size_t regionWidth;
  std::uint32_t regionRows = 0;
};

// The streamed steps of every channel over all pixel rows. False when the
// kept values pass `budget`.
bool StreamSteps(const EncodeRequest& request, std::vector<Channel>& channels,
                 std::size_t budget, const kernels::EncodeKernels& k) {
  const Shape& shape = request.shape;
  const std::size_t w = shape.width;
  const auto n = static_cast<std::size_t>(shape.channels);
  // The samples of two pixel rows in turn (the steps hold on to a pair's
  // first row).
  ScratchPlane rows(2 * n * w, ScratchPlane::Fill::Uncleared);
  double* samples[2][3] = {};
  for (std::size_t which = 0; which < 2; ++which)
    for (std::size_t c = 0; c < n; ++c) samples[which][c] = rows.data() + (which * n + c) * w;
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    double* const* const rowSamples = samples[y % 2];
    PixelRowSamples(request, y, rowSamples, k);
    std::size_t kept = 0;
    for (std::size_t c = 0; c < n; ++c) {
      channels[c].Take(rowSamples[c], k);
      kept += channels[c].kept();
    }
    if (kept > budget) return false;
  }
  return true;
}

// The codes of kept values, with a cursor for coding them in order.
struct KeptCodes {
  KeptCodes(const Survivors& s, double scale, const kernels::EncodeKernels& k)
      : kept(s), scale(scale), k(k) {}

  // Codes the kept values with places before `end`, from the cursor on,
  // and the zeros between them, from place `from` to `end`.
  void Put(std::uint64_t from, std::uint64_t end, file::CodeWriter& writer) {
    const std::uint32_t* const at = kept.at.data();
    const std::size_t last = static_cast<std::size_t>(
        std::lower_bound(at + next, at + kept.size(), end) - at);
    std::uint64_t place = from;
    while (next < last) {
      if (next == quantisedEnd) Quantise();
      const std::size_t stop = std::min(last, quantisedEnd);
      writer.PutScattered(place, std::span(at + next, stop - next),
                          codes.data() + (next - quantisedBegin));
      place = std::uint64_t{at[stop - 1]} + 1;
      next = stop;
    }
    writer.PutZeroCodes(end - place);
  }

  // The codes of the next block of kept values (quantised a block at a
  // time, so that no list of codes as long as the values is held).
  void Quantise() {
    quantisedBegin = next;
    quantisedEnd = std::min(kept.size(), next + kBlock);
    k.quantizeRow(kept.value.data() + quantisedBegin, codes.data(), quantisedEnd - quantisedBegin,
                  scale);
  }

  static constexpr std::size_t kBlock = 2048;
  const Survivors& kept;
  double scale;
  const kernels::EncodeKernels& k;
  std::array<std::int32_t, kBlock> codes;
  std::size_t next = 0;
  std::size_t quantisedBegin = 0, quantisedEnd = 0;  // the block in `codes`
};

// Quantises one channel in plane order into the coder.
void QuantizeChannel(Channel& channel, const Shape& shape, std::uint32_t levels,
                     const std::vector<double>& scales, const kernels::EncodeKernels& k,
                     file::CodeWriter& writer) {
  const std::size_t streamed = channel.groups.size();
  std::vector<KeptCodes> upper, lower;
  upper.reserve(streamed);
  lower.reserve(streamed);
  for (std::size_t g = 0; g < streamed; ++g) {
    upper.emplace_back(channel.groups[g].upper, scales[g], k);
    lower.emplace_back(channel.groups[g].lower, scales[g], k);
  }
  std::vector<std::int32_t> codes(channel.regionWidth);
  struct Segment {
    std::int64_t g;
    std::uint32_t begin, end;
  };
  std::vector<Segment> segments;
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    segments.clear();
    quantise::ForEachRowSegment(shape.width, shape.height, levels, y,
                                [&](std::int64_t g, std::uint32_t begin, std::uint32_t end) {
                                  segments.push_back({g, begin, end});
                                });
    const std::uint64_t rowPlace = std::uint64_t{y} * shape.width;
    // The segments come from the right end: coded from the left.
    for (auto s = segments.rbegin(); s != segments.rend(); ++s) {
      const auto g = static_cast<std::size_t>(s->g);
      if (g >= streamed) {  // in the region left after the streamed steps
        const double* const row = channel.region.data() + y * channel.regionWidth;
        const std::uint32_t count = s->end - s->begin;
        k.quantizeRow(row + s->begin, codes.data(), count, scales[g]);
        writer.Put(codes.data(), count);
        continue;
      }
      KeptCodes& kept = y < (shape.height >> (g + 1)) ? upper[g] : lower[g];
      kept.Put(rowPlace + s->begin, rowPlace + s->end, writer);
    }
  }
}

}  // namespace

bool EncodeSparse(const EncodeRequest& request, CodedChannels& coded) {
  const Shape& shape = request.shape;
  const auto& k = kernels::ActiveEncodeKernels();
  const std::uint32_t levels = request.levels;
  const std::uint32_t streamed = StreamedSteps(shape, levels);
  std::vector<Channel> channels;
  channels.reserve(static_cast<std::size_t>(shape.channels));
  for (int c = 0; c < shape.channels; ++c) channels.emplace_back(shape, streamed, request.threshold);
  // Kept values cost 12 bytes: past one per two pixels the plain road's
  // plane costs less.
  if (!StreamSteps(request, channels, shape.elements / 2, k)) return false;

  const std::uint32_t rw = shape.width >> streamed, rh = shape.height >> streamed;
  ScratchPlane regionScratch(levels >= streamed ? transform::AnalysisScratch(rw, rh) : 0,
                             ScratchPlane::Fill::Uncleared);
  for (int c = 0; c < shape.channels; ++c) {
    const auto i = static_cast<std::size_t>(c);
    Channel& channel = channels[i];
    if (levels >= streamed)
      transform::AnalysisSteps(channel.region.data(), channel.region.data(), rw, rh, rw,
                               levels - streamed, regionScratch.data(), k);
    std::vector<FinestGroup> streamedExtremes;
    for (const StreamedGroup& group : channel.groups) streamedExtremes.push_back(group.extremes);
    std::vector<double> scales = GroupScales(channel.region.data(), rw, shape, levels,
                                             request.bits[i], streamedExtremes, k);
    file::CodeWriter writer(shape.elements, request.bits[i], coded.symbols(c), 0,
                            coded.values(c), 0, kOp);
    QuantizeChannel(channel, shape, levels, scales, k, writer);
    writer.Finish();
    coded.Done(c, std::move(scales), writer.symbolCount(), writer.valueCount());
    channel.Release();
  }
  return true;
}

}  // namespace wave::encode

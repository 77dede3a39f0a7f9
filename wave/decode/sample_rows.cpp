#include "decode/sample_rows.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/large_blocks.hpp"
#include "common/numeric.hpp"
#include "decode/code_cursor.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "transform/synthesis_steps.hpp"

namespace wave::decode {

namespace {

// Input rows of the last step kept at once: low rows L[j-2 .. j+2] and
// detail rows D[j-1 .. j+1] of pair j, in rings of 8 and 4.
constexpr std::size_t kLowRing = 8;
constexpr std::size_t kDetailRing = 4;

struct Channel {
  Channel(const file::ChannelStreams& streams) : top(streams), bottom(streams) {}
  CodeCursor top;                   // the codes of rows 0 .. H/2-1
  CodeCursor bottom;                // the codes of rows H/2 .. H-1
  std::unique_ptr<double[]> low;    // W/2 x H/2, the rebuilt low band
  double dequantised[511];          // group 0's codes -255 .. 255 dequantised
  std::vector<double> rows;         // the rings and the vertical pass's rows
};

// A block of doubles that the decode writes before it reads: not cleared.
std::unique_ptr<double[]> UnclearedDoubles(std::size_t count) {
  std::unique_ptr<double[]> block(new double[count]);
  memory::AdviseHugePages(block.get(), count * sizeof(double));
  return block;
}

}  // namespace

std::uint64_t SampleRowsMemory(std::uint32_t width, std::uint32_t height, int channels) {
  const std::uint64_t quarter = std::uint64_t{width / 2} * (height / 2);
  // Per channel: the low band, the rings, the vertical pass's two rows, and
  // two rows of scratch that the sink takes to finish a row.
  const std::uint64_t rows = std::uint64_t{width} * (kLowRing + kDetailRing + 4) * 8;
  // Besides: the low band's codes of one channel while they are
  // dequantised, and the coarser steps' scratch quarter when no spare
  // memory takes it.
  return channels * (8 * quarter + rows) + 2 * quarter + 8 * quarter;
}

void RebuildSampleRows(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       int channels, const std::array<file::ChannelStreams, 3>& streams,
                       const std::array<std::vector<double>, 3>& scales,
                       const kernels::DecodeKernels& k, const SampleRowSink& sink,
                       std::span<double> spare) {
  numeric::ScopedExtendedPrecision precision;
  if (width == 0 || height == 0) return;
  const std::size_t W = width, H = height;
  const std::size_t w1 = W / 2, h1 = H / 2;
  const std::int64_t n = levels;

  std::vector<Channel> ch;
  ch.reserve(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) ch.emplace_back(streams[c]);

  // Steps n .. 1: the low band, groups 1 .. n+1, as a plane of its own
  // (groups of the W/2 x H/2 plane with levels n-1 are groups 1 .. n+1 of
  // the image). Its codes are the left halves of the upper rows; reading
  // past them leaves the bottom cursor at the first lower row.
  {
    std::unique_ptr<double[]> own;  // written before it is read
    double* scratch = spare.data();
    if (n > 0 && spare.size() < w1 * h1) {
      own = UnclearedDoubles(w1 * h1);
      scratch = own.get();
    }
    std::vector<std::int16_t> codes(w1 * h1);
    for (int c = 0; c < channels; ++c) {
      Channel& C = ch[c];
      for (std::size_t y = 0; y < h1; ++y) {
        C.bottom.Read(codes.data() + y * w1, w1);
        C.bottom.Skip(W - w1);
      }
      C.low = UnclearedDoubles(w1 * h1);
      for (std::int64_t g = 0; g <= n; ++g) {
        const double f = quantise::DequantizeFactor(scales[c][static_cast<std::size_t>(g + 1)]);
        quantise::ForEachGroupRow(
            static_cast<std::uint32_t>(w1), static_cast<std::uint32_t>(h1), n - 1, g,
            [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
              k.dequantizeRow16(codes.data() + y * w1 + begin, C.low.get() + y * w1 + begin,
                                end - begin, f);
            });
      }
      if (n > 0 && w1 > 0 && h1 > 0)
        transform::SynthesiseRegion(C.low.get(), w1, C.low.get(), w1,
                                    static_cast<std::uint32_t>(w1),
                                    static_cast<std::uint32_t>(h1),
                                    static_cast<std::uint64_t>(n - 1), scratch, k);
      // Group 0's codes, dequantised by the kernels once for every value.
      std::int16_t every[511];
      for (int v = 0; v < 511; ++v) every[v] = static_cast<std::int16_t>(v - 255);
      k.dequantizeRow16(every, C.dequantised, 511, quantise::DequantizeFactor(scales[c][0]));
    }
  }

  // Step 0, a pair of rows at a time.
  const std::size_t m = h1;
  for (int c = 0; c < channels; ++c) ch[c].rows.resize((kLowRing + kDetailRing + 2) * W);
  auto lowSlot = [&](int c, std::size_t r) { return ch[c].rows.data() + (r % kLowRing) * W; };
  auto detailSlot = [&](int c, std::size_t r) {
    return ch[c].rows.data() + (kLowRing + r % kDetailRing) * W;
  };
  auto tRow = [&](int c, int i) { return ch[c].rows.data() + (kLowRing + kDetailRing + i) * W; };
  // Input row r of the last step, dequantised into `out`. Each cursor is
  // asked for its rows in order: upper rows by the low ring, lower rows by
  // the detail ring (and the odd last row after them).
  auto inputRow = [&](int c, std::size_t r, double* out) {
    Channel& C = ch[c];
    if (r < h1) {
      if (w1 != 0) std::memcpy(out, C.low.get() + r * w1, w1 * sizeof(double));
      C.top.Skip(w1);
      C.top.ReadThrough(C.dequantised, out + w1, W - w1);
    } else {
      C.bottom.ReadThrough(C.dequantised, out, W);
    }
  };
  std::array<const double*, 3> rows{};
  std::size_t lowReady = 0, detailReady = 0;  // rows materialised so far
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t lowNeed = std::min(j + 3, m), detailNeed = std::min(j + 2, m);
    for (int c = 0; c < channels; ++c) {
      for (std::size_t r = lowReady; r < lowNeed; ++r) inputRow(c, r, lowSlot(c, r));
      for (std::size_t r = detailReady; r < detailNeed; ++r) inputRow(c, m + r, detailSlot(c, r));
    }
    lowReady = lowNeed;
    detailReady = detailNeed;
    for (int c = 0; c < channels; ++c) {
      auto rowOf = [&](std::size_t r) -> const double* {
        return r < m ? lowSlot(c, r) : detailSlot(c, r - m);
      };
      k.synthesisePair(transform::PairRows(j, m, rowOf), tRow(c, 0), tRow(c, 1), W);
    }
    for (int i = 0; i < 2; ++i) {
      for (int c = 0; c < channels; ++c) rows[c] = tRow(c, i);
      sink(static_cast<std::uint32_t>(2 * j + i), rows);
    }
  }
  if (H % 2 != 0) {  // the last row belongs to no pair: the vertical pass copies it
    for (int c = 0; c < channels; ++c) {
      inputRow(c, H - 1, tRow(c, 0));
      rows[c] = tRow(c, 0);
    }
    sink(static_cast<std::uint32_t>(H - 1), rows);
  }
}

}  // namespace wave::decode

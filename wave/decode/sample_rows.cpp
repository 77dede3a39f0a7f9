#include "decode/sample_rows.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "common/large_blocks.hpp"
#include "common/numeric.hpp"
#include "decode/code_cursor.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "transform/haar_pair.hpp"
#include "transform/synthesis_steps.hpp"

namespace wave::decode {

namespace {

// Input rows of a step kept at once: low rows L[j-2 .. j+2] and detail rows
// D[j-1 .. j+1] of pair j, in rings of just those 5 and 3 (the smaller the
// rows in use, the more of them stay in the core's cache).
constexpr std::size_t kLowRing = 5;
constexpr std::size_t kDetailRing = 3;

// A block of doubles that the decode writes before it reads: not cleared.
std::unique_ptr<double[]> UnclearedDoubles(std::size_t count) {
  std::unique_ptr<double[]> block(new double[count]);
  memory::AdviseHugePages(block.get(), count * sizeof(double));
  return block;
}

// Writes low band row r of a step (W/2 doubles) to out; asked for with
// r = 0, 1, 2, ...
using LowRows = std::function<void(std::size_t r, double* out)>;

// Where a step's codes start in the code plane: for each upper row a cursor
// just past the low band's columns (W/2); for the lower rows either a
// cursor at the start of each, or one cursor at the first lower row when
// the step's rows span the plane's (nothing to pass over between them).
struct StepCodes {
  std::vector<CodeCursor> upper;
  std::vector<CodeCursor> lower;
  std::optional<CodeCursor> lowerRun;
};

// One synthesis step of the top-left W x H region of a channel's plane, done
// strip by strip: each input row is made when the vertical pass first needs
// it, from the low band's row (upper rows, left half) and the group's codes,
// dequantised through a table.
class StripStep {
 public:
  StripStep(std::size_t width, std::size_t height, StepCodes codes, const double* dequantised,
            LowRows low)
      : W_(width), m_(height / 2), codes_(std::move(codes)), dequantised_(dequantised),
        zeroIsPlus_(std::bit_cast<std::uint64_t>(dequantised[255]) == 0), low_(std::move(low)),
        rows_((kLowRing + kDetailRing + 1) * width) {
    // The last row of the block: a detail row whose codes are all 0.
    std::fill_n(rows_.end() - static_cast<std::ptrdiff_t>(width), width, dequantised[255]);
    // The synthesis of zeros z (the dequantised code 0): (z + z) k and
    // (z - z) k for the plain pairs at the ends, z k elsewhere (a flat pair
    // with equal neighbours leans neither way).
    const double z = dequantised[255];
    zeroSums_ = {transform::PlainSample(z, z), transform::PlainSample(z, -z),
                 transform::LowSample(z)};
  }

  std::size_t Pairs() const { return m_; }

  // The vertical pass's rows 2j and 2j+1, for j = 0, 1, 2, ...
  void Pair(std::size_t j, double* first, double* second, const kernels::DecodeKernels& k) {
    const std::size_t lowNeed = std::min(j + 3, m_), detailNeed = std::min(j + 2, m_);
    for (; lowReady_ < lowNeed; ++lowReady_) Input(lowReady_, LowSlot(lowReady_));
    for (; detailReady_ < detailNeed; ++detailReady_) Detail(detailReady_);
    auto rowOf = [&](std::size_t r) -> const double* {
      return r < m_ ? LowSlot(r) : detail_[(r - m_) % kDetailRing];
    };
    const kernels::SynthesisPair pair = transform::PairRows(j, m_, rowOf);
    // Where every input row's right half is zeros (most pairs of a smooth
    // or coarsely coded image), so is every output's: the left half alone
    // goes through the kernel, and the right half takes the value the
    // synthesis gives zeros.
    const std::size_t half = W_ / 2;
    bool rightZero = half != 0 && dequantised_[255] == 0.0;  // not a NaN from an infinite factor
    for (std::size_t r = j >= 2 ? j - 2 : 0; rightZero && r < lowNeed; ++r)
      rightZero = rightZero_[r % kLowRing];
    for (int i = 0; rightZero && i < 3; ++i)
      rightZero = pair.detail[i] == nullptr || pair.detail[i] == ZeroRow();
    if (!rightZero) {
      filled_ = {};
      return k.synthesisePair(pair, first, second, W_);
    }
    k.synthesisePair(pair, first, second, half);
    // Rows that already hold these values from the pair before are left
    // as they are (the caller gives the same rows and only reads them).
    const Filled fill{first, second, pair.plain};
    if (fill == filled_) return;
    std::fill(first + half, first + W_, pair.plain ? zeroSums_.plainFirst : zeroSums_.flat);
    std::fill(second + half, second + W_, pair.plain ? zeroSums_.plainSecond : zeroSums_.flat);
    filled_ = fill;
  }

  // The odd last row, after every pair: it belongs to no pair and the
  // vertical pass copies it.
  void LastRow(double* out) { Input(2 * m_, out); }

 private:
  double* LowSlot(std::size_t r) { return rows_.data() + (r % kLowRing) * W_; }
  const double* ZeroRow() const { return rows_.data() + (kLowRing + kDetailRing) * W_; }
  double* DetailSlot(std::size_t r) { return rows_.data() + (kLowRing + r % kDetailRing) * W_; }

  // Detail row r: made in its slot, or, when all its codes are 0 (most
  // detail rows of a smooth or coarsely coded image), the shared row of
  // zeros.
  void Detail(std::size_t r) {
    const double*& row = detail_[r % kDetailRing];
    CodeCursor& codes = LowerCodes(r);
    const std::size_t zeros = codes.SkipZeros(W_);
    if (zeros == W_) {
      row = ZeroRow();
      return;
    }
    // The zeros in front were passed once; the rest of the row is read
    // from the first code other than 0.
    double* const slot = DetailSlot(r);
    FillZeros(slot, zeros);
    codes.ReadThrough(dequantised_, slot + zeros, W_ - zeros);
    row = slot;
  }

  // Input row r into out (an upper row into its ring slot); rows come in
  // order within the upper and within the lower half (the odd last row
  // after the others).
  void Input(std::size_t r, double* out) {
    const std::size_t half = W_ / 2;
    if (r < m_) {
      if (half != 0) low_(r, out);
      // The right half (details of the step below) is mostly all zero: a
      // ring slot that held such a half keeps its zeros.
      bool& rightZero = rightZero_[r % kLowRing];
      const std::size_t right = W_ - half;
      const std::size_t zeros = codes_.upper[r].SkipZeros(right);
      double* const rest = out + half + zeros;
      if (zeros == right) {
        if (!rightZero) FillZeros(out + half, right);
      } else if (rightZero) {
        // Over a half of zeros only the codes are written.
        codes_.upper[r].ReadThroughOnZeros(dequantised_, rest, right - zeros);
      } else {
        FillZeros(out + half, zeros);
        codes_.upper[r].ReadThrough(dequantised_, rest, right - zeros);
      }
      rightZero = zeros == right;
    } else {
      LowerCodes(r - m_).ReadThrough(dequantised_, out, W_);
    }
  }

  // count dequantised zeros from out on: memset where they are all zero
  // bits (+0).
  void FillZeros(double* out, std::size_t count) const {
    if (zeroIsPlus_) {
      std::memset(out, 0, count * sizeof(double));
    } else {
      std::fill_n(out, count, dequantised_[255]);
    }
  }

  // The cursor at lower row r's codes.
  CodeCursor& LowerCodes(std::size_t r) {
    return codes_.lowerRun ? *codes_.lowerRun : codes_.lower[r];
  }

  std::size_t W_, m_;
  StepCodes codes_;
  const double* dequantised_;
  bool zeroIsPlus_;  // the dequantised 0 is +0
  LowRows low_;
  std::vector<double> rows_;
  const double* detail_[kDetailRing] = {};
  bool rightZero_[kLowRing] = {};  // the slot's right half holds only zeros
  struct {
    double plainFirst, plainSecond, flat;
  } zeroSums_;
  // The output rows whose right halves the last pair filled, and with
  // which sums.
  struct Filled {
    const double* first = nullptr;
    const double* second = nullptr;
    bool plain = false;
    bool operator==(const Filled&) const = default;
  } filled_;
  std::size_t lowReady_ = 0, detailReady_ = 0;  // rows materialised so far
};

// A strip step whose rows are finished along the row (the horizontal pass)
// and handed out in order: the low band rows of the step above it.
class StripRows {
 public:
  StripRows(StripStep step, std::size_t width)
      : step_(std::move(step)), W_(width), rows_(2 * width) {}

  // Writes row r to out, for r = 0, 1, 2, ...: each pair's vertical rows
  // are made at its first row and kept for its second.
  void Row(std::size_t r, double* out, const kernels::DecodeKernels& k) {
    double* const t = rows_.data();
    if (r % 2 == 1) return k.synthesiseLine(t + W_, out, W_);
    if (r / 2 < step_.Pairs()) {
      step_.Pair(r / 2, t, t + W_, k);
    } else {  // the odd last row
      step_.LastRow(t);
    }
    k.synthesiseLine(t, out, W_);
  }

 private:
  StripStep step_;
  std::size_t W_;
  std::vector<double> rows_;
};

// Codes -255 .. 255 dequantised by the kernels with the factor of `scale`.
void DequantisedCodes(double scale, const kernels::DecodeKernels& k, double* table) {
  std::int16_t every[511];
  for (int v = 0; v < 511; ++v) every[v] = static_cast<std::int16_t>(v - 255);
  k.dequantizeRow16(every, table, 511, quantise::DequantizeFactor(scale));
}

// How many steps come strip by strip, the image's last step and up to three
// below it (each the low band of the one above), S in all: step s works on
// the top-left (W >> s) x (H >> s) region, and only the coarse plane of the
// steps above them, (W >> S) x (H >> S), is rebuilt whole. A step below the
// last needs a level for it and a coarse plane of 2 x 2 or more.
constexpr std::size_t kMostStripSteps = 4;
std::size_t StripSteps(std::size_t width, std::size_t height, std::int64_t levels) {
  std::size_t steps = 1;
  while (steps < kMostStripSteps && levels >= static_cast<std::int64_t>(steps) && (width >> (steps + 1)) >= 2 &&
         (height >> (steps + 1)) >= 2)
    ++steps;
  return steps;
}

}  // namespace

std::uint64_t SampleRowsMemory(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                               int channels) {
  const std::size_t S = StripSteps(width, height, levels);
  // The coarse plane, (W >> S) x (H >> S).
  const std::uint64_t coarse = std::uint64_t{width >> S} * (height >> S);
  // Per channel: the last step's rings with a row of zeros, its two rows
  // and two rows of scratch that the sink takes to finish a row; each step
  // below it its rings, row of zeros and two rows.
  std::uint64_t rows = std::uint64_t{width} * (kLowRing + kDetailRing + 5) * 8;
  for (std::size_t step = 1; step < S; ++step)
    rows += std::uint64_t{width >> step} * (kLowRing + kDetailRing + 3) * 8;
  // Where the rows' codes start: at most one cursor per step for each row
  // of the upper half.
  rows += std::uint64_t{height} * S * sizeof(CodeCursor);
  // Besides: the coarse plane's codes of one channel while they are
  // dequantised, and its steps' scratch when no spare memory takes it.
  return channels * (8 * coarse + rows) + 2 * coarse + 8 * coarse;
}

void RebuildSampleRows(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                       int channels, const std::array<file::ChannelStreams, 3>& streams,
                       const std::array<std::vector<double>, 3>& scales,
                       const kernels::DecodeKernels& k, const SampleRowSink& sink,
                       std::span<double> spare) {
  numeric::ScopedExtendedPrecision precision;
  if (width == 0 || height == 0) return;
  const std::size_t W = width, H = height;
  const std::size_t h1 = H / 2;
  const std::int64_t n = levels;
  const std::size_t S = StripSteps(W, H, n);

  struct Channel {
    std::unique_ptr<double[]> coarse;   // the coarse plane
    double dequantised[kMostStripSteps][511];  // codes of groups 0 .. S-1, dequantised
    // Steps 1 .. S-1, whose rows feed the step above.
    std::unique_ptr<StripRows> strip[kMostStripSteps - 1];
    std::optional<StripStep> last;      // the image's last step
  };
  std::vector<Channel> ch(static_cast<std::size_t>(channels));

  // The coarse plane, rebuilt whole: groups S .. n+1, which are groups
  // 0 .. n+1-S of that plane with levels n-S (with S = 1 the low band). Its
  // codes are the left parts of the upper rows; walking past them (and the
  // lower rows of the steps below the last) puts a cursor where each step's
  // rows start.
  const std::size_t cw = W >> S, chh = H >> S;
  const std::int64_t coarseLevels = n - static_cast<std::int64_t>(S);
  {
    std::unique_ptr<double[]> own;  // written before it is read
    double* scratch = spare.data();
    if (coarseLevels >= 0 && spare.size() < cw * chh) {
      own = UnclearedDoubles(cw * chh);
      scratch = own.get();
    }
    std::vector<std::int16_t> codes(cw * chh);
    for (int c = 0; c < channels; ++c) {
      Channel& C = ch[static_cast<std::size_t>(c)];
      // One walk over the upper half: row y holds the coarse plane's codes
      // (y < H >> S) or a lower row of step t (H >> (t+1) <= y < H >> t),
      // then for each step s above those the upper row's codes from column
      // W >> (s+1) to W >> s.
      CodeCursor walk(streams[c]);
      std::vector<StepCodes> steps(S);
      steps[0].upper.reserve(h1);
      for (std::size_t y = 0; y < h1; ++y) {
        std::size_t above = S;  // the steps whose upper rows follow: 0 .. above-1
        if (y < chh) {
          walk.Read(codes.data() + y * cw, cw);
        } else {
          above = S - 1;
          while (y >= (H >> above)) --above;
          steps[above].lower.push_back(walk);
          walk.Skip(W >> above);
        }
        for (std::size_t step = above; step-- > 0;) {
          steps[step].upper.push_back(walk);
          walk.Skip((W >> step) - (W >> (step + 1)));
        }
      }
      steps[0].lowerRun = walk;
      C.coarse = UnclearedDoubles(cw * chh);
      for (std::int64_t g = 0; g <= coarseLevels + 1; ++g) {
        const double f =
            quantise::DequantizeFactor(scales[c][static_cast<std::size_t>(g) + S]);
        quantise::ForEachGroupRow(
            static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(chh), coarseLevels, g,
            [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
              k.dequantizeRow16(codes.data() + y * cw + begin, C.coarse.get() + y * cw + begin,
                                end - begin, f);
            });
      }
      if (coarseLevels >= 0 && cw > 0 && chh > 0)
        transform::SynthesiseRegion(C.coarse.get(), cw, C.coarse.get(), cw,
                                    static_cast<std::uint32_t>(cw),
                                    static_cast<std::uint32_t>(chh),
                                    static_cast<std::uint64_t>(coarseLevels), scratch, k);
      const double* const coarse = C.coarse.get();
      LowRows lowRows = [coarse, cw](std::size_t r, double* out) {
        std::memcpy(out, coarse + r * cw, cw * sizeof(double));
      };
      // The steps below the last, coarsest first, each fed by the one below
      // it; then the last.
      for (std::size_t step = S; step-- > 0;) {
        DequantisedCodes(scales[c][step], k, C.dequantised[step]);
        if (step == 0) break;
        auto& strip = C.strip[step - 1];
        strip = std::make_unique<StripRows>(
            StripStep(W >> step, H >> step, std::move(steps[step]), C.dequantised[step],
                      std::move(lowRows)),
            W >> step);
        lowRows = [rows = strip.get(), &k](std::size_t r, double* out) { rows->Row(r, out, k); };
      }
      C.last.emplace(W, H, std::move(steps[0]), C.dequantised[0], std::move(lowRows));
    }
  }

  // The image's last step, a pair of rows at a time.
  std::vector<double> t(2 * W * static_cast<std::size_t>(channels));
  auto tRow = [&](int c, int i) { return t.data() + (2 * static_cast<std::size_t>(c) + i) * W; };
  std::array<const double*, 3> rows{};
  for (std::size_t j = 0; j < h1; ++j) {
    for (int c = 0; c < channels; ++c) ch[static_cast<std::size_t>(c)].last->Pair(j, tRow(c, 0), tRow(c, 1), k);
    for (int i = 0; i < 2; ++i) {
      for (int c = 0; c < channels; ++c) rows[c] = tRow(c, i);
      sink(static_cast<std::uint32_t>(2 * j + i), rows);
    }
  }
  if (H % 2 != 0) {  // the last row belongs to no pair: the vertical pass copies it
    for (int c = 0; c < channels; ++c) {
      ch[static_cast<std::size_t>(c)].last->LastRow(tRow(c, 0));
      rows[c] = tRow(c, 0);
    }
    sink(static_cast<std::uint32_t>(H - 1), rows);
  }
}

}  // namespace wave::decode

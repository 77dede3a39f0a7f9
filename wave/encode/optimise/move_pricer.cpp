/*
 * Prices single code changes of a wavelet-coded image and applies the chosen ones, keeping the
 * decoded samples, decoded bytes, squared error and stream sizes in step with the codes. The
 * constructor builds that state in full; afterwards each trial touches just the patch of samples
 * its coefficient reaches. A trial leaves its result in last_, from where it is either applied or
 * swapped into best_ to wait while other candidates are tried. Applying goes through Keep, which
 * updates all the held state together, so a priced move stays valid just until another one is
 * kept.
 */
#include "encode/optimise/move_pricer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "transform/colour_rows.hpp"
#include "wave/decode.hpp"
#include "wave/transform.hpp"

namespace wave::optimise {

MovePricer::MovePricer(std::span<const std::uint8_t> pixels, std::uint32_t width,
                       std::uint32_t height, std::uint32_t pixelType, std::uint32_t levels,
                       std::span<const ChannelCodes> channels, std::uint32_t moving)
    : pixels_(pixels), width_(width), height_(height), levels_(levels),
      colour_(pixelType == kPixelTypeColour),
      k_(kernels::ActiveDecodeKernels()) {
  if (pixelType != kPixelTypeGrey && pixelType != kPixelTypeColour)
    throw std::invalid_argument("optimiser: pixel type must be 8 or 24");
  const std::size_t count = colour_ ? 3 : 1;
  if (channels.size() != count)
    throw std::invalid_argument("optimiser: the channels do not match the pixel type");
  const std::size_t n = std::size_t{width} * height;
  if (n == 0 || pixels.size() < n * count)
    throw std::invalid_argument("optimiser: fewer pixels than the image holds");
  // Bounds levels before the loop below adds 2 to it, so that the sum cannot wrap and let a short
  // scale table through.
  if (levels > kMaxDecoderLevels)
    throw std::invalid_argument("optimiser: more levels than a decoder takes");
  for (const ChannelCodes& c : channels) {
    if (c.bits < 1 || c.bits > 8) throw std::invalid_argument("optimiser: a value width outside 1..8");
    if (c.codes.size() < n || c.scales.size() < levels + 2)
      throw std::invalid_argument("optimiser: a code plane or scale table too small");
  }
  rowGroup_ = quantise::AxisGroups(height, levels);
  columnGroup_ = quantise::AxisGroups(width, levels);

  for (std::size_t c = 0; c < count; ++c) {
    Channel s;
    s.codes = channels[c].codes;
    // The table is copied, so the caller's scales need not outlive the constructor, unlike the
    // pixels and the code planes.
    s.scales.assign(channels[c].scales.begin(), channels[c].scales.begin() + levels + 2);
    for (double scale : s.scales) s.factors.push_back(quantise::DequantizeFactor(scale));
    s.largest = quantise::LargestCode(channels[c].bits);
    s.moves = moving == 0 || c < moving;
    s.pyramid = std::make_unique<SynthesisPyramid>(s.codes, s.scales, width, height, levels, k_,
                                                   scratch_, !s.moves);
    s.bits = std::make_unique<CodeBits>(s.codes, n, channels[c].bits);
    bits_ += s.bits->Total();
    bytes_ += s.bits->Bytes();
    channels_.push_back(std::move(s));
  }
  if (colour_) {
    // The colour conversion is linear: its response to a unit sample.
    for (std::size_t c = 0; c < 3; ++c) {
      double yuv[3] = {0, 0, 0}, rgb[3];
      yuv[c] = 1;
      k_.yuvToRgbRow(&yuv[0], &yuv[1], &yuv[2], &rgb[0], &rgb[1], &rgb[2], 1);
      // Squared error grows with the square of each byte's change, so the three responses are
      // squared and summed: a response of (0, -0.5, 2) would weigh 4.25.
      weight_[c] = rgb[0] * rgb[0] + rgb[1] * rgb[1] + rgb[2] * rgb[2];
    }
  }
  decoded_.resize(n * count);
  // The decode's bytes and error, a band of rows at a time (not a copy of
  // a whole plane).
  Patch band;
  const std::vector<double>& samples = channels_[0].pyramid->Samples();
  // A height of 150 gives the bands 0..64, 64..128 and 128..150.
  for (std::uint32_t y = 0; y < height; y += 64) {
    const std::uint32_t end = std::min(height, y + 64);
    band.Resize(0, y, width, end);
    std::copy(samples.begin() + std::ptrdiff_t{y} * width,
              samples.begin() + std::ptrdiff_t{end} * width, band.values.begin());
    // One pass from channel 0 serves a colour image too, since ErrorChange reads the other two
    // channels from their pyramids; all pyramids must therefore exist by now. Counting from
    // nothing keeps the zeros decoded_ starts with from being taken for an earlier decode.
    ErrorChange(0, band, true, true);
  }
}

// Grey bytes are widened as they are. For colour all three channels are converted and just plane c
// is kept, so asking for each channel in turn repeats the conversion.
void MovePricer::OriginalSamples(std::uint32_t c, std::vector<double>& out) const {
  const std::size_t n = std::size_t{width_} * height_;
  out.resize(n);
  if (!colour_) {
    for (std::size_t i = 0; i < n; ++i) out[i] = pixels_[i];
    return;
  }
  // The encoder's own colour conversion, row by row.
  std::vector<double> rows(3 * std::size_t{width_});
  double* yuv[3] = {rows.data(), rows.data() + width_, rows.data() + 2 * std::size_t{width_}};
  for (std::uint32_t y = 0; y < height_; ++y) {
    const std::size_t at = std::size_t{y} * width_;
    transform::RgbBytesToYuvRow(pixels_.data() + 3 * at, yuv[0], yuv[1], yuv[2], width_);
    std::copy(yuv[c], yuv[c] + width_, out.data() + at);
  }
}

std::uint32_t MovePricer::GroupAt(std::uint32_t x, std::uint32_t y) const {
  // The finer axis decides: a position in row group 3 and column group 0 belongs to group 0. The
  // coordinates are not checked against the image.
  return std::min(rowGroup_[y], columnGroup_[x]);
}

namespace {

// Whole vectors of the widest kernel set: the kernels hand a shorter tail to
// narrower sets and the scalar reference, which costs more than the padding.
constexpr std::size_t kLanes = 8;

// Rounds up to a multiple of kLanes: 13 gives 20 / 8 * 8 = 16, while 16 stays 16.
std::size_t Padded(std::size_t count) { return (count + kLanes - 1) / kLanes * kLanes; }

// The decoder's rounding of `count` samples to bytes, the tail through a
// padded copy (the kernels give the same bytes for any count).
void RoundToBytes(const kernels::DecodeKernels& k, const double* samples, std::uint8_t* out,
                  std::size_t count) {
  // For 13 samples the kernel takes 8 directly; the other 5 go through the padded copy, whose last
  // 3 bytes are dropped.
  const std::size_t whole = count / kLanes * kLanes;
  if (whole > 0) k.greyToBytes(samples, out, whole);
  if (whole == count) return;
  std::array<double, kLanes> tail{};
  std::array<std::uint8_t, kLanes> bytes{};
  CopyRow(tail.data(), samples + whole, count - whole);
  k.greyToBytes(tail.data(), bytes.data(), kLanes);
  for (std::size_t i = whole; i < count; ++i) out[i] = bytes[i - whole];
}

// The decoder's colour conversion of `count` samples into planes `stride`
// apart, the tail through a padded copy.
void ToRgb(const kernels::DecodeKernels& k, const double* y, const double* u, const double* v,
           double* rgb, std::size_t stride, std::size_t count) {
  const std::size_t whole = count / kLanes * kLanes;
  if (whole > 0) k.yuvToRgbRow(y, u, v, rgb, rgb + stride, rgb + 2 * stride, whole);
  // Past this point at least one sample is left, which the padding below needs when it reads
  // from[o][rest - 1].
  if (whole == count) return;
  // The padding repeats the last sample: lanes of zeros would not settle
  // in the vector kernel and go to the scalar one, lane by lane.
  std::array<std::array<double, kLanes>, 3> in, out;
  const std::size_t rest = count - whole;
  const std::array<const double*, 3> from = {y + whole, u + whole, v + whole};
  for (std::size_t o = 0; o < 3; ++o) {
    CopyRow(in[o].data(), from[o], rest);
    for (std::size_t i = rest; i < kLanes; ++i) in[o][i] = from[o][rest - 1];
  }
  k.yuvToRgbRow(in[0].data(), in[1].data(), in[2].data(), out[0].data(), out[1].data(),
                out[2].data(), kLanes);
  for (std::size_t o = 0; o < 3; ++o) CopyRow(rgb + o * stride + whole, out[o].data(), rest);
}

}  // namespace

// Sums, over the patch's bytes, the new squared error less the old: an original of 100 decoded as
// 103 and now as 101 adds 1 - 9 = -8. With `keep` the new bytes and the total are stored as well;
// with `fromNothing` the old error counts as zero, which suits the first fill.
std::int64_t MovePricer::ErrorChange(std::uint32_t c, const Patch& samples, bool keep,
                                     bool fromNothing) {
  std::int64_t change = 0;
  const std::int64_t n = samples.Width();
  if (n <= 0) return 0;
  const std::size_t count = static_cast<std::size_t>(n);
  const std::size_t channels = colour_ ? 3 : 1;
  // The decoder's own rounding to bytes (and colour conversion), row by row;
  // a grey patch's rows lie one after the other and are rounded at once.
  const auto rows = static_cast<std::size_t>(samples.Height());
  const std::size_t padded = Padded(count);
  // Grey needs room for the whole patch, colour for three planes of one row, as its rows are
  // converted one at a time.
  if (rounded_.size() < 3 * padded * (colour_ ? 1 : rows))
    rounded_.resize(3 * padded * (colour_ ? 1 : rows));
  if (colour_ && rgb_.size() < 3 * padded) rgb_.resize(3 * padded);  // grown, never cleared
  if (!colour_) RoundToBytes(k_, &samples.At(samples.x0, samples.y0), rounded_.data(), count * rows);
  for (std::int64_t y = samples.y0; y < samples.y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(samples.x0);
    const std::uint8_t* bytes = rounded_.data();
    std::size_t stride = count;  // of the rounded planes
    if (!colour_) {
      bytes += static_cast<std::size_t>(y - samples.y0) * count;
    } else {
      // Converted into planes of whole vectors (what lies past the samples
      // is finite and ignored) and rounded at once.
      std::array<const double*, 3> yuv;
      // Channel c comes from the patch, whose samples its pyramid does not hold yet; the other
      // channels come from their current decode at the same place. All three are needed because a
      // change in one channel can alter R, G and B together.
      for (std::uint32_t o = 0; o < 3; ++o)
        yuv[o] = o == c ? &samples.At(samples.x0, y) : channels_[o].pyramid->Samples().data() + row;
      double* red = rgb_.data();
      ToRgb(k_, yuv[0], yuv[1], yuv[2], red, padded, count);
      k_.greyToBytes(red, rounded_.data(), 3 * padded);
      stride = padded;
    }
    const std::uint8_t* original = pixels_.data() + row * channels;
    std::uint8_t* decoded = decoded_.data() + row * channels;
    for (std::size_t x = 0; x < count; ++x)
      for (std::size_t p = 0; p < channels; ++p) {
        const int o = original[x * channels + p];
        // The rounded bytes lie in planes and the image's bytes are interleaved, hence the two
        // different indexings. `was` must be read before `keep` overwrites it.
        const int now = bytes[p * stride + x];
        const int was = decoded[x * channels + p];
        change += (now - o) * (now - o) - (fromNothing ? 0 : (was - o) * (was - o));
        if (keep) decoded[x * channels + p] = static_cast<std::uint8_t>(now);
      }
  }
  if (keep) squaredError_ += change;
  return change;
}

// Carries the new coefficient through the synthesis into last_ and compares the resulting bytes
// with the current ones. Codes, decoded bytes and totals stay untouched, so several candidates for
// a code can be priced against the same state; each call overwrites the last move unless
// HoldAsBest has put it aside.
MovePrice MovePricer::Price(std::uint32_t c, std::uint32_t x, std::uint32_t y, std::int32_t code) {
  Channel& s = channels_[c];
  if (!s.moves) throw std::logic_error("MovePricer::Price on a channel that does not move");
  const std::size_t i = std::size_t{y} * width_ + x;
  const std::int32_t was = s.codes[i];
  const std::uint32_t g = GroupAt(x, y);
  last_.c = c;
  last_.x = x;
  last_.y = y;
  last_.was = was;
  last_.code = code;
  last_.step = s.pyramid->EntryStep(g);
  // A patch of one coefficient, filled with the new code's dequantised value, not with its
  // difference from the old one.
  last_.change.Resize(x, y, x + 1, y + 1);
  // The dequantiser's own product.
  quantise::DequantizeRow(&code, last_.change.values.data(), 1, s.factors[g]);
  s.pyramid->Propagate(last_.step, last_.change, last_.chain, last_.between, work_);
  // chain[0] holds the finest result, the channel's decoded samples; the rest of the chain is kept
  // for Commit.
  last_.price.errorChange = ErrorChange(c, last_.chain[0], false, false);
  const MovePrice counted = Counted(c, x, y, code);
  last_.price.bitChange = counted.bitChange;
  last_.price.byteChange = counted.byteChange;
  lastHeld_ = true;
  return last_.price;
}

// Passes on just whether the code is zero before and after, so moving 3 to 4 costs the same as
// moving 3 to -7 at the same place.
MovePrice MovePricer::Counted(std::uint32_t c, std::uint32_t x, std::uint32_t y,
                              std::int32_t code) const {
  const Channel& s = channels_[c];
  const std::size_t i = std::size_t{y} * width_ + x;
  const StreamCounts change = s.bits->Change(i, s.codes[i] == 0, code == 0);
  StreamCounts after = s.bits->Counts();
  after.symbols += change.symbols;
  after.values += change.values;
  MovePrice p;
  p.bitChange = s.bits->Bits(change);
  // Bytes are taken as the difference of two whole packed sizes, not from the change alone. Both
  // are made signed first, since a shrinking stream would wrap as unsigned: 900 after 905 gives
  // -5.
  p.byteChange = static_cast<std::int64_t>(s.bits->Bytes(after)) -
                 static_cast<std::int64_t>(s.bits->Bytes());
  return p;
}

// Applies a priced move to every piece of held state. The bit and byte changes are those stored by
// Price, so no other move may have been kept in between, or the totals would drift from the
// streams.
void MovePricer::Keep(Move& move) {
  Channel& s = channels_[move.c];
  const std::size_t i = std::size_t{move.y} * width_ + move.x;
  ErrorChange(move.c, move.chain[0], true, false);
  s.pyramid->Commit(move.step, move.change, move.chain, move.between);
  s.bits->Apply(i, move.was == 0, move.code == 0);
  // The sum is made in signed arithmetic because the change may be negative: 1000 bits and a
  // change of -6 give 994.
  bits_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits_) + move.price.bitChange);
  bytes_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes_) + move.price.byteChange);
  s.codes[i] = move.code;
}

void MovePricer::Take() {
  if (!lastHeld_) throw std::logic_error("MovePricer::Take without a priced move");
  Keep(last_);
  // Cleared so that the same move cannot be taken twice, which would add its bit and byte changes
  // again.
  lastHeld_ = false;
}

void MovePricer::HoldAsBest() {
  if (!lastHeld_) throw std::logic_error("MovePricer::HoldAsBest without a priced move");
  // Swapping hands over the patches without copying them; the former best's buffers become working
  // space for the next Price.
  std::swap(last_, best_);
  lastHeld_ = false;
}

// Needs a move held since the codes last changed; CodeSearch::Visit ensures this by calling it
// only after a candidate for the same code was held.
void MovePricer::TakeBest() { Keep(best_); }

}  // namespace wave::optimise

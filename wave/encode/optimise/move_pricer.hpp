// What moving one code of an image costs or saves, exactly and without a
// whole decode: the decoded bytes and the coded bits of every channel are
// held, and a move is carried through the decoder's own dequantiser and
// synthesis over only the samples it reaches (SynthesisPyramid), then through
// the colour conversion and the rounding to bytes; its bits are those the
// zero-run coder spends (CodeBits).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encode/optimise/code_bits.hpp"
#include "encode/optimise/optimise_codes.hpp"
#include "encode/optimise/synthesis_patch.hpp"
#include "kernels/decode_kernels.hpp"

namespace wave::optimise {

struct MovePrice {
  std::int64_t errorChange = 0;  // of the decoded bytes' squared error
  std::int64_t bitChange = 0;    // of the coded streams
  std::int64_t byteChange = 0;   // of the packed streams
};

class MovePricer {
 public:
  // Checks its arguments as OptimiseCodes does. The caller keeps the pixels
  // and the code planes alive; Take changes the planes.
  // Only the first `moving` channels (all where 0 or more than there are)
  // may move; the others keep their decoded samples alone, not every
  // synthesis step's input.
  MovePricer(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
             std::uint32_t pixelType, std::uint32_t levels, std::span<const ChannelCodes> channels,
             std::uint32_t moving = 0);

  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  std::uint32_t Levels() const { return levels_; }
  std::uint32_t ChannelCount() const { return static_cast<std::uint32_t>(channels_.size()); }
  // The group of plane position (x, y): 0 finest .. levels + 1 approximation.
  std::uint32_t GroupAt(std::uint32_t x, std::uint32_t y) const;

  std::int32_t Code(std::uint32_t c, std::uint32_t x, std::uint32_t y) const {
    return channels_[c].codes[std::size_t{y} * width_ + x];
  }
  std::int32_t Largest(std::uint32_t c) const { return channels_[c].largest; }
  double Scale(std::uint32_t c, std::uint32_t g) const { return channels_[c].scales[g]; }
  double Factor(std::uint32_t c, std::uint32_t g) const { return channels_[c].factors[g]; }
  // Channel c's decoded samples (before the colour conversion and rounding).
  const std::vector<double>& Samples(std::uint32_t c) const {
    return channels_[c].pyramid->Samples();
  }
  // The pixels' own samples of channel c (grey, or Y, U, V by the
  // encoder's colour conversion), into `out`.
  void OriginalSamples(std::uint32_t c, std::vector<double>& out) const;

  std::uint64_t SquaredError() const { return static_cast<std::uint64_t>(squaredError_); }
  std::uint64_t Bits() const { return bits_; }
  // The bytes of every channel's packed streams.
  std::uint64_t StreamBytes() const { return bytes_; }
  // The decoded bytes, as DecodeImage packs them but R, G, B in pixel order.
  const std::vector<std::uint8_t>& Decoded() const { return decoded_; }

  // The price of setting code (x, y) of channel c to `code`; the move is
  // held until the next Price, so that Take can keep it without carrying
  // it through the synthesis again.
  MovePrice Price(std::uint32_t c, std::uint32_t x, std::uint32_t y, std::int32_t code);
  // The bits and bytes alone of that move (errorChange 0), without carrying
  // it through the synthesis.
  MovePrice Counted(std::uint32_t c, std::uint32_t x, std::uint32_t y, std::int32_t code) const;
  // The plane of doubles (width x height) the decode was built with, for
  // the caller to reuse; the pricer does not need it again.
  std::vector<double> ReleaseScratch() { return std::move(scratch_); }

  // The squared error of the decoded bytes that a change of 1 in a sample
  // of channel c makes (1 for grey; for colour, the sum of
  // the squares of its factors in R, G and B).
  double Weight(std::uint32_t c) const { return weight_[c]; }

  // Keeps the move last priced.
  void Take();
  // Marks the move last priced as the best so far; TakeBest keeps it.
  void HoldAsBest();
  void TakeBest();

 private:
  struct Channel {
    CodePlane codes;
    std::vector<double> scales, factors;
    std::int32_t largest = 0;
    bool moves = true;
    std::unique_ptr<SynthesisPyramid> pyramid;
    std::unique_ptr<CodeBits> bits;
  };
  struct Move {
    std::uint32_t c = 0, x = 0, y = 0, step = 0;
    std::int32_t was = 0, code = 0;
    MovePrice price;
    Patch change;
    std::vector<Patch> chain;
    std::vector<Patch> between;
  };

  std::int64_t ErrorChange(std::uint32_t c, const Patch& samples, bool keep, bool fromNothing);
  void Keep(Move& move);

  std::span<const std::uint8_t> pixels_;
  std::uint32_t width_, height_, levels_;
  bool colour_;
  const kernels::DecodeKernels& k_;
  std::vector<Channel> channels_;
  std::vector<std::uint32_t> rowGroup_, columnGroup_;
  std::vector<std::uint8_t> decoded_;
  std::array<double, 3> weight_{1, 1, 1};
  std::int64_t squaredError_ = 0;
  std::uint64_t bits_ = 0;
  std::uint64_t bytes_ = 0;
  Move last_, best_;
  bool lastHeld_ = false;
  std::vector<double> scratch_;
  std::vector<double> rgb_;
  std::vector<std::uint8_t> rounded_;
  PatchWork work_;
};

}  // namespace wave::optimise

// The exact bits of one channel's zero-run coding (two per symbol, the
// channel's width per value) and how they change when one code moves, kept
// up to date as codes move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wave/types.hpp"

namespace wave::optimise {

// Symbols and values of the coded streams (or changes of them).
struct StreamCounts {
  std::int64_t symbols = 0;
  std::int64_t values = 0;
};

// The symbols and values of `count` consecutive zero codes that the coder
// meets between two non-zero codes (or the plane's start), none of them the
// plane's last code: runs of 2^(bits+2) zeros while they last, then one run
// or single Zero symbols for the rest.
StreamCounts ZeroStretchCounts(std::uint64_t count, std::int32_t bits);

class CodeBits {
 public:
  // The bits of the plane's first `count` codes as EncodeCodes codes them.
  CodeBits(ConstCodePlane codes, std::size_t count, std::int32_t bits);

  // Two bits per symbol and the width per value.
  std::uint64_t Total() const { return Bits(counts_); }
  // The bytes of the two packed streams.
  std::uint64_t Bytes() const { return Bytes(counts_); }
  const StreamCounts& Counts() const { return counts_; }
  std::int64_t Bits(const StreamCounts& c) const { return 2 * c.symbols + bits_ * c.values; }
  std::uint64_t Bytes(const StreamCounts& c) const {
    return static_cast<std::uint64_t>((c.symbols + 3) / 4 + (c.values * bits_ + 7) / 8);
  }

  // The change of the counts when code `at` moves from a value of zeroness
  // `wasZero` to one of `nowZero` (the codes in between unchanged). A
  // non-zero code that stays non-zero changes nothing.
  StreamCounts Change(std::size_t at, bool wasZero, bool nowZero) const;

  // Records the move that Change priced.
  void Apply(std::size_t at, bool wasZero, bool nowZero);

 private:
  bool NonZero(std::size_t at) const { return (nonZero_[at >> 6] >> (at & 63)) & 1; }
  // The last word below `word` that holds a non-zero code, or none (-1);
  // the first word above it, or none (the word count).
  std::ptrdiff_t SetWordBelow(std::size_t word) const;
  std::size_t SetWordAbove(std::size_t word) const;
  // The zeros just before `at` (not counting it) and just after it.
  std::size_t ZerosBefore(std::size_t at) const;
  std::size_t ZerosAfter(std::size_t at) const;
  // The counts of the zero stretch [first, first + length).
  StreamCounts Stretch(std::size_t first, std::size_t length) const;

  std::size_t count_;
  std::int32_t bits_;
  StreamCounts counts_;
  std::vector<std::uint64_t> nonZero_;  // one bit per code
  // One bit per word of nonZero_: the word holds a non-zero code. Long
  // stretches of zeros are crossed 4096 codes at a time.
  std::vector<std::uint64_t> wordSet_;
};

}  // namespace wave::optimise

// The exact bits of one channel's zero-run coding (two per symbol, the
// channel's width per value) and how they change when one code moves, kept
// up to date as codes move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wave/types.hpp"

namespace wave::optimise {

// The bits of `count` consecutive zero codes that the coder meets between two
// non-zero codes (or the plane's start), none of them the plane's last code:
// runs of 2^(bits+2) zeros while they last, then one run or single Zero
// symbols for the rest.
std::uint64_t ZeroStretchBits(std::uint64_t count, std::int32_t bits);

class CodeBits {
 public:
  // The bits of the plane's first `count` codes as EncodeCodes codes them.
  CodeBits(ConstCodePlane codes, std::size_t count, std::int32_t bits);

  std::uint64_t Total() const { return total_; }

  // The change of Total() when code `at` moves from a value of zeroness
  // `wasZero` to one of `nowZero` (the codes in between unchanged). A
  // non-zero code that stays non-zero changes nothing.
  std::int64_t Change(std::size_t at, bool wasZero, bool nowZero) const;

  // Records the move that Change priced.
  void Apply(std::size_t at, bool wasZero, bool nowZero);

 private:
  bool NonZero(std::size_t at) const { return (nonZero_[at >> 6] >> (at & 63)) & 1; }
  // The zeros just before `at` (not counting it) and just after it.
  std::size_t ZerosBefore(std::size_t at) const;
  std::size_t ZerosAfter(std::size_t at) const;
  // The bits of the zero stretch [first, first + length).
  std::uint64_t StretchBits(std::size_t first, std::size_t length) const;

  std::size_t count_;
  std::int32_t bits_;
  std::uint64_t total_ = 0;
  std::vector<std::uint64_t> nonZero_;  // one bit per code
};

}  // namespace wave::optimise

/*
 * Keeps the cost of a channel's zero-run coding current without coding the plane again. The
 * constructor runs the real coder once for the starting counts and marks the non-zero codes in a
 * bitmap, with a second bitmap over its words. Change uses both to measure the zeros on either
 * side of a code, then compares the joined stretch with its two parts. Apply adds that difference
 * to the counts and updates the bitmaps, so moves must be applied one by one for later prices to
 * hold.
 */
#include "encode/optimise/code_bits.hpp"

#include <bit>
#include <span>
#include <stdexcept>

#include "wave/coding.hpp"

namespace wave::optimise {

StreamCounts ZeroStretchCounts(std::uint64_t count, std::int32_t bits) {
  const std::uint64_t runCodes = std::uint64_t{1} << (bits + 2);
  // A run is taken when it covers more than (bits + 4) / 2 + 1 zeros.
  const std::uint64_t shortest = static_cast<std::uint64_t>(bits + 4) / 2 + 2;
  // With bits 2 a full run is 16 zeros and the shortest run 5. 37 zeros are two full runs and a
  // rest of 5, a third run: 6 symbols, 3 values. 36 leave a rest of 4, coded singly: 8 symbols, 2
  // values.
  std::uint64_t runs = count / runCodes, singles = 0;
  const std::uint64_t rest = count % runCodes;
  if (rest >= shortest)
    ++runs;
  else
    singles = rest;
  // A run is two symbols and a value, a single zero one symbol.
  return {static_cast<std::int64_t>(2 * runs + singles), static_cast<std::int64_t>(runs)};
}

CodeBits::CodeBits(ConstCodePlane codes, std::size_t count, std::int32_t bits)
    : count_(count), bits_(bits), nonZero_((count + 63) / 64, 0),
      wordSet_((nonZero_.size() + 63) / 64 + 1, 0) {
  if (bits < 1 || bits > 8) throw std::invalid_argument("CodeBits: bits outside 1..8");
  if (codes.size() < count) throw std::invalid_argument("CodeBits: plane too small");
  // Code 130 is bit 2 of word 2. Bits past `count` in the last word stay clear, which the searches
  // rely on.
  for (std::size_t i = 0; i < count; ++i)
    if (codes[i] != 0) nonZero_[i >> 6] |= std::uint64_t{1} << (i & 63);
  for (std::size_t w = 0; w < nonZero_.size(); ++w)
    if (nonZero_[w] != 0) wordSet_[w >> 6] |= std::uint64_t{1} << (w & 63);
  // The coder itself counts the symbols and values.
  std::vector<std::uint8_t> symbols(count), values(count);
  std::uint32_t symbolCount = 0, valueCount = 0;
  EncodeCodes(codes.first(count), symbols, symbolCount, values, valueCount,
              static_cast<std::uint32_t>(count), 1, bits);
  counts_ = {symbolCount, valueCount};
}

std::ptrdiff_t CodeBits::SetWordBelow(std::size_t word) const {
  std::size_t summary = word >> 6;
  // The mask keeps the bits under `word`; at a multiple of 64 it is empty and the search moves to
  // the summary before.
  std::uint64_t w = wordSet_[summary] & ((std::uint64_t{1} << (word & 63)) - 1);
  while (w == 0) {
    if (summary == 0) return -1;
    w = wordSet_[--summary];
  }
  return static_cast<std::ptrdiff_t>(summary * 64 + 63 - static_cast<std::size_t>(std::countl_zero(w)));
}

std::size_t CodeBits::SetWordAbove(std::size_t word) const {
  std::size_t summary = word >> 6;
  // Two shifts, because a single one by (word & 63) + 1 would reach 64, which is undefined for a
  // 64-bit value.
  std::uint64_t w = (wordSet_[summary] >> (word & 63)) >> 1;
  if (w != 0) return word + 1 + static_cast<std::size_t>(std::countr_zero(w));
  while (++summary < wordSet_.size())
    if (wordSet_[summary] != 0)
      return summary * 64 + static_cast<std::size_t>(std::countr_zero(wordSet_[summary]));
  return nonZero_.size();
}

std::size_t CodeBits::ZerosBefore(std::size_t at) const {
  const std::size_t word = at >> 6;
  const std::uint64_t below = nonZero_[word] & ((std::uint64_t{1} << (at & 63)) - 1);
  std::size_t last;  // the last non-zero code below `at`
  if (below != 0) {
    last = word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(below));
  } else {
    const std::ptrdiff_t set = SetWordBelow(word);
    // Nothing non-zero lies below, so all `at` codes before it are zeros.
    if (set < 0) return at;
    const auto s = static_cast<std::size_t>(set);
    last = s * 64 + 63 - static_cast<std::size_t>(std::countl_zero(nonZero_[s]));
  }
  return at - 1 - last;
}

std::size_t CodeBits::ZerosAfter(std::size_t at) const {
  const std::size_t word = at >> 6;
  const std::uint64_t above = (nonZero_[word] >> (at & 63)) >> 1;
  // Code `at` itself is already shifted out, so the trailing zeros are the answer: from 15 with
  // the next non-zero code at 20 it is 4.
  if (above != 0) return static_cast<std::size_t>(std::countr_zero(above));
  const std::size_t set = SetWordAbove(word);
  if (set >= nonZero_.size()) return count_ - at - 1;
  return set * 64 + static_cast<std::size_t>(std::countr_zero(nonZero_[set])) - at - 1;
}

StreamCounts CodeBits::Stretch(std::size_t first, std::size_t length) const {
  // Also keeps length - 1 below from wrapping when the stretch is empty.
  if (length == 0) return {};
  // The plane's last code never joins a run: it is a Zero symbol of its own.
  if (first + length == count_) {
    StreamCounts c = ZeroStretchCounts(length - 1, bits_);
    ++c.symbols;
    return c;
  }
  return ZeroStretchCounts(length, bits_);
}

// The bit of `at` itself is not read, so wasZero must be right. With bits 2 and 5 zeros on both
// sides, away from the plane's end, the joined 11 zeros cost 2 symbols and 1 value. Split, they
// cost 2 + 2 + 1 symbols and 1 + 1 + 1 values, a change of +3 and +2. The opposite move is the
// same with its sign turned.
StreamCounts CodeBits::Change(std::size_t at, bool wasZero, bool nowZero) const {
  if (wasZero == nowZero) return {};
  const std::size_t before = ZerosBefore(at), after = ZerosAfter(at);
  const StreamCounts merged = Stretch(at - before, before + 1 + after);
  const StreamCounts left = Stretch(at - before, before), right = Stretch(at + 1, after);
  // A non-zero code is a symbol and a value.
  StreamCounts toNonZero{left.symbols + right.symbols + 1 - merged.symbols,
                         left.values + right.values + 1 - merged.values};
  if (!wasZero) toNonZero = {-toNonZero.symbols, -toNonZero.values};
  return toNonZero;
}

void CodeBits::Apply(std::size_t at, bool wasZero, bool nowZero) {
  if (wasZero == nowZero) return;
  const StreamCounts change = Change(at, wasZero, nowZero);
  counts_.symbols += change.symbols;
  counts_.values += change.values;
  const std::size_t word = at >> 6;
  if (nowZero)
    nonZero_[word] &= ~(std::uint64_t{1} << (at & 63));
  else
    nonZero_[word] |= std::uint64_t{1} << (at & 63);
  // The summary bit may be cleared only when the word's other codes are zero too; a set bit over
  // an empty word would make ZerosBefore and ZerosAfter compute false positions.
  const std::uint64_t bit = std::uint64_t{1} << (word & 63);
  if (nonZero_[word] != 0)
    wordSet_[word >> 6] |= bit;
  else
    wordSet_[word >> 6] &= ~bit;
}

}  // namespace wave::optimise

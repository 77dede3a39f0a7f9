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
    : count_(count), bits_(bits), nonZero_((count + 63) / 64, 0) {
  if (bits < 1 || bits > 8) throw std::invalid_argument("CodeBits: bits outside 1..8");
  if (codes.size() < count) throw std::invalid_argument("CodeBits: plane too small");
  for (std::size_t i = 0; i < count; ++i)
    if (codes[i] != 0) nonZero_[i >> 6] |= std::uint64_t{1} << (i & 63);
  // The coder itself counts the symbols and values.
  std::vector<std::uint8_t> symbols(count), values(count);
  std::uint32_t symbolCount = 0, valueCount = 0;
  EncodeCodes(codes.first(count), symbols, symbolCount, values, valueCount,
              static_cast<std::uint32_t>(count), 1, bits);
  counts_ = {symbolCount, valueCount};
}

std::size_t CodeBits::ZerosBefore(std::size_t at) const {
  std::size_t zeros = 0;
  std::size_t i = at;  // looking at codes below i
  while (i > 0) {
    const std::size_t word = (i - 1) >> 6;
    const unsigned top = static_cast<unsigned>((i - 1) & 63);  // highest bit to look at
    std::uint64_t w = nonZero_[word] & (top == 63 ? ~std::uint64_t{0}
                                                  : (std::uint64_t{1} << (top + 1)) - 1);
    if (w != 0) return zeros + (top - (63 - static_cast<unsigned>(std::countl_zero(w))));
    zeros += top + 1;
    i -= top + 1;
  }
  return zeros;
}

std::size_t CodeBits::ZerosAfter(std::size_t at) const {
  std::size_t zeros = 0;
  std::size_t i = at + 1;  // looking at codes from i on
  while (i < count_) {
    const std::size_t word = i >> 6;
    const unsigned low = static_cast<unsigned>(i & 63);
    const std::uint64_t w = nonZero_[word] >> low;
    if (w != 0) {
      const std::size_t next = i + static_cast<std::size_t>(std::countr_zero(w));
      return zeros + (std::min(next, count_) - i);
    }
    const std::size_t step = 64 - low;
    zeros += step;
    i += step;
  }
  return zeros - (i - count_);
}

StreamCounts CodeBits::Stretch(std::size_t first, std::size_t length) const {
  if (length == 0) return {};
  // The plane's last code never joins a run: it is a Zero symbol of its own.
  if (first + length == count_) {
    StreamCounts c = ZeroStretchCounts(length - 1, bits_);
    ++c.symbols;
    return c;
  }
  return ZeroStretchCounts(length, bits_);
}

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
  if (nowZero)
    nonZero_[at >> 6] &= ~(std::uint64_t{1} << (at & 63));
  else
    nonZero_[at >> 6] |= std::uint64_t{1} << (at & 63);
}

}  // namespace wave::optimise

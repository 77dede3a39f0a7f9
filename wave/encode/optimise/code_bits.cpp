#include "encode/optimise/code_bits.hpp"

#include <bit>
#include <span>
#include <stdexcept>

#include "wave/coding.hpp"

namespace wave::optimise {

std::uint64_t ZeroStretchBits(std::uint64_t count, std::int32_t bits) {
  const std::uint64_t runCodes = std::uint64_t{1} << (bits + 2);
  const std::uint64_t runBits = 4 + static_cast<std::uint64_t>(bits);
  // A run is taken when it covers more than (bits + 4) / 2 + 1 zeros.
  const std::uint64_t shortest = static_cast<std::uint64_t>(bits + 4) / 2 + 2;
  std::uint64_t total = (count / runCodes) * runBits;
  const std::uint64_t rest = count % runCodes;
  total += rest >= shortest ? runBits : 2 * rest;
  return total;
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
  total_ = 2 * std::uint64_t{symbolCount} + static_cast<std::uint64_t>(bits) * valueCount;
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

std::uint64_t CodeBits::StretchBits(std::size_t first, std::size_t length) const {
  if (length == 0) return 0;
  // The plane's last code never joins a run: it is a Zero symbol of its own.
  if (first + length == count_) return ZeroStretchBits(length - 1, bits_) + 2;
  return ZeroStretchBits(length, bits_);
}

std::int64_t CodeBits::Change(std::size_t at, bool wasZero, bool nowZero) const {
  if (wasZero == nowZero) return 0;
  const std::size_t before = ZerosBefore(at), after = ZerosAfter(at);
  const std::uint64_t merged = StretchBits(at - before, before + 1 + after);
  const std::uint64_t split = StretchBits(at - before, before) + 2 +
                              static_cast<std::uint64_t>(bits_) + StretchBits(at + 1, after);
  const std::int64_t toNonZero = static_cast<std::int64_t>(split) - static_cast<std::int64_t>(merged);
  return wasZero ? toNonZero : -toNonZero;
}

void CodeBits::Apply(std::size_t at, bool wasZero, bool nowZero) {
  if (wasZero == nowZero) return;
  total_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(total_) + Change(at, wasZero, nowZero));
  if (nowZero)
    nonZero_[at >> 6] &= ~(std::uint64_t{1} << (at & 63));
  else
    nonZero_[at >> 6] |= std::uint64_t{1} << (at & 63);
}

}  // namespace wave::optimise

// The zero-run coder: a code plane to one-per-byte symbols and values.
#include <algorithm>
#include <limits>

#include "file/contract.hpp"
#include "wave/coding.hpp"

namespace wave {

namespace {

// Longest stretch of zeros after a run's first zero: the high part of the
// run length is one 2-bit symbol, the low part one b-bit value.
constexpr std::uint32_t MaxRunTail(std::int32_t bits) { return (1u << (bits + 2)) - 1; }

// The run counter without argument checks; codeCount <= plane.size().
std::uint32_t CountRunTail(ConstCodePlane plane, std::uint64_t codeCount, std::int32_t bits,
                           std::uint64_t position) {
  // n starts at 1; the last code (index codeCount - 1) never joins a run.
  const std::uint64_t limit = MaxRunTail(bits) + 1;
  std::uint64_t n = 1;
  while (position + n + 1 < codeCount && plane[position + n] == 0 && n < limit) ++n;
  return static_cast<std::uint32_t>(n - 1);
}

}  // namespace

std::uint32_t ZeroRunLength(ConstCodePlane plane, std::uint32_t codeCount, std::int32_t bits,
                            std::uint32_t position) {
  contract::Require(contract::ValidBits(bits), "ZeroRunLength", "bits must be 1..8");
  contract::Require(codeCount <= plane.size(), "ZeroRunLength", "plane smaller than codeCount");
  return CountRunTail(plane, codeCount, bits, position);
}

void EncodeCodes(ConstCodePlane plane, std::span<std::uint8_t> symbols,
                 std::uint32_t& symbolCount, std::span<std::uint8_t> values,
                 std::uint32_t& valueCount, std::uint32_t width, std::uint32_t height,
                 std::int32_t bits) {
  const char* const op = "EncodeCodes";
  contract::Require(contract::ValidBits(bits), op, "bits must be 1..8");
  const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
  contract::Require(n <= std::numeric_limits<std::uint32_t>::max(), op,
                    "more codes than a 32-bit count can hold");
  contract::Require(n <= plane.size(), op, "plane smaller than width x height");

  // Shorter stretches of zeros cost less as single Zero symbols.
  const std::uint32_t shortest = static_cast<std::uint32_t>(bits + 4) / 2;
  const std::uint32_t lowMask = (1u << bits) - 1;
  // The counts stay 32-bit: an array may not be filled beyond that either.
  constexpr std::uint64_t kCountLimit = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t symbolRoom = std::min<std::uint64_t>(symbols.size(), kCountLimit);
  const std::uint64_t valueRoom = std::min<std::uint64_t>(values.size(), kCountLimit);
  std::uint64_t s = symbolCount;
  std::uint64_t v = valueCount;
  auto putSymbol = [&](std::uint32_t symbol) {
    contract::Require(s < symbolRoom, op, "symbol array full");
    symbols[s++] = static_cast<std::uint8_t>(symbol);
  };
  auto putValue = [&](std::uint32_t value) {
    contract::Require(v < valueRoom, op, "value array full");
    values[v++] = static_cast<std::uint8_t>(value);  // low 8 bits
  };
  constexpr auto kZero = static_cast<std::uint32_t>(CodeSymbol::Zero);
  constexpr auto kZeroRun = static_cast<std::uint32_t>(CodeSymbol::ZeroRun);
  constexpr auto kPositive = static_cast<std::uint32_t>(CodeSymbol::Positive);
  constexpr auto kNegative = static_cast<std::uint32_t>(CodeSymbol::Negative);

  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t code = plane[i];
    if (code == 0) {
      const std::uint32_t tail = CountRunTail(plane, n, bits, i);
      if (tail <= shortest) {
        putSymbol(kZero);
      } else {
        putSymbol(kZeroRun);
        putValue(tail & lowMask);
        putSymbol(tail >> bits);  // the high part, right after ZeroRun
        i += tail;  // the run covers codes i .. i + tail
      }
    } else if (code > 0) {
      putSymbol(kPositive);
      putValue(static_cast<std::uint32_t>(code));
    } else {
      putSymbol(kNegative);
      putValue(0u - static_cast<std::uint32_t>(code));  // magnitude, also of INT32_MIN
    }
  }
  symbolCount = static_cast<std::uint32_t>(s);
  valueCount = static_cast<std::uint32_t>(v);
}

}  // namespace wave

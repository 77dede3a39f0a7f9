// The zero-run coder: a code plane to one-per-byte symbols and values.
#include <algorithm>
#include <limits>

#include "file/code_writer.hpp"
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
  file::CodeWriter writer(n, bits, symbols, symbolCount, values, valueCount, op);
  writer.Put(plane.data(), static_cast<std::size_t>(n));
  writer.Finish();
  symbolCount = writer.symbolCount();
  valueCount = writer.valueCount();
}

}  // namespace wave

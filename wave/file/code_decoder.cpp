// The zero-run decoder: one-per-byte symbols and values back to codes.
#include <algorithm>

#include "file/contract.hpp"
#include "wave/coding.hpp"

namespace wave {

void DecodeCodes(CodePlane plane, std::span<const std::uint8_t> symbols,
                 std::uint32_t symbolCount, std::span<const std::uint8_t> values,
                 std::uint32_t valueCount, std::uint32_t width, std::uint32_t height,
                 std::int32_t bits) {
  const char* const op = "DecodeCodes";
  contract::Require(contract::ValidBits(bits), op, "bits must be 1..8");
  const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
  contract::Require(n <= plane.size(), op, "plane smaller than width x height");
  contract::Require(symbolCount <= symbols.size(), op, "fewer symbols than symbolCount");
  contract::Require(valueCount <= values.size(), op, "fewer values than valueCount");

  // Any input is accepted: decoding stops where the symbols, or the value
  // or high part that a symbol needs, run out, and never passes the plane.
  std::uint64_t i = 0;
  std::uint32_t j = 0;
  std::uint32_t k = 0;
  while (i < n && j < symbolCount) {
    // A symbol is two bits; a byte's higher bits are not part of it.
    switch (static_cast<CodeSymbol>(symbols[j] & 3u)) {
      case CodeSymbol::Zero:
        plane[i++] = 0;
        j += 1;
        break;
      case CodeSymbol::ZeroRun: {
        if (j + 1 >= symbolCount || k >= valueCount) return;
        const std::uint64_t tail =
            (static_cast<std::uint64_t>(symbols[j + 1] & 3u) << bits) + values[k];
        const std::uint64_t zeros = std::min(tail + 1, n - i);  // only to the plane's end
        std::fill_n(plane.begin() + static_cast<std::ptrdiff_t>(i), zeros, 0);
        i += zeros;
        j += 2;
        k += 1;
        break;
      }
      case CodeSymbol::Positive:
        if (k >= valueCount) return;
        plane[i++] = values[k++];
        j += 1;
        break;
      case CodeSymbol::Negative:
        if (k >= valueCount) return;
        plane[i++] = -static_cast<std::int32_t>(values[k++]);
        j += 1;
        break;
    }
  }
}

std::uint64_t CountDecodedCodes(std::span<const std::uint8_t> symbols, std::uint32_t symbolCount,
                                std::span<const std::uint8_t> values, std::uint32_t valueCount,
                                std::uint32_t width, std::uint32_t height, std::int32_t bits) {
  const char* const op = "CountDecodedCodes";
  contract::Require(contract::ValidBits(bits), op, "bits must be 1..8");
  contract::Require(symbolCount <= symbols.size(), op, "fewer symbols than symbolCount");
  contract::Require(valueCount <= values.size(), op, "fewer values than valueCount");
  const std::uint64_t n = static_cast<std::uint64_t>(width) * height;

  // DecodeCodes' walk, counting instead of writing.
  std::uint64_t i = 0;
  std::uint32_t j = 0;
  std::uint32_t k = 0;
  while (i < n && j < symbolCount) {
    const auto s = static_cast<CodeSymbol>(symbols[j] & 3u);
    if (s == CodeSymbol::Zero) {
      i += 1;
      j += 1;
    } else if (s == CodeSymbol::ZeroRun) {
      if (j + 1 >= symbolCount || k >= valueCount) break;
      const std::uint64_t tail =
          (static_cast<std::uint64_t>(symbols[j + 1] & 3u) << bits) + values[k];
      i += std::min(tail + 1, n - i);
      j += 2;
      k += 1;
    } else {
      if (k >= valueCount) break;
      i += 1;
      j += 1;
      k += 1;
    }
  }
  return i;
}

}  // namespace wave

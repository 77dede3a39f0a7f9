// Unpacking of stored symbols and values into one per byte. The byte layout
// is drawn in layout.hpp.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "file/contract.hpp"
#include "wave/coding.hpp"

namespace wave {

void UnpackSymbols(std::span<const std::uint8_t> packed, std::uint32_t n,
                   std::span<std::uint8_t> symbols) {
  contract::Require(PackedSymbolBytes(n) <= packed.size(), "UnpackSymbols",
                    "packed buffer smaller than ceil(n/4)");
  contract::Require(n <= symbols.size(), "UnpackSymbols", "symbol array smaller than n");
  std::uint64_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // A packed byte at a time: its four symbols, low bits first, are the
    // four bytes of a table entry.
    static constexpr std::array<std::uint32_t, 256> kFour = [] {
      std::array<std::uint32_t, 256> table{};
      for (std::uint32_t b = 0; b < 256; ++b)
        table[b] = (b & 3u) | ((b >> 2) & 3u) << 8 | ((b >> 4) & 3u) << 16 | ((b >> 6) & 3u) << 24;
      return table;
    }();
    for (; k + 4 <= n; k += 4) std::memcpy(symbols.data() + k, &kFour[packed[k / 4]], 4);
  }
  for (; k < n; ++k)
    symbols[k] = static_cast<std::uint8_t>((packed[k / 4] >> (2 * (k % 4))) & 3u);
}

void UnpackValues(std::span<const std::uint8_t> packed, std::uint32_t n, std::int32_t bits,
                  std::span<std::uint8_t> values) {
  contract::Require(contract::ValidBits(bits), "UnpackValues", "bits must be 1..8");
  const auto b = static_cast<std::uint32_t>(bits);
  contract::Require(PackedValueBytes(n, b) <= packed.size(), "UnpackValues",
                    "packed buffer smaller than ceil(n*bits/8)");
  contract::Require(n <= values.size(), "UnpackValues", "value array smaller than n");
  if (b == 8) {
    std::copy_n(packed.begin(), n, values.begin());
    return;
  }
  const std::uint32_t mask = (1u << b) - 1;
  std::uint64_t p = 0;
  for (std::uint64_t k = 0; k < n; ++k, p += b) {
    const std::uint64_t byte = p / 8;
    const std::uint32_t o = p % 8;
    std::uint32_t value = (packed[byte] >> o) & mask;
    // Only a value with bits left over after its first byte reads the next
    // one; a value that ends on a byte boundary needs nothing from it.
    const std::uint32_t spill = (o + b) % 8;
    if (o + b > 8) value |= (packed[byte + 1] & ((1u << spill) - 1)) << (8 - o);
    values[k] = static_cast<std::uint8_t>(value);
  }
}

}  // namespace wave

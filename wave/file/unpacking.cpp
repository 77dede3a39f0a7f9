// Unpacking of stored symbols and values into one per byte. The byte layout
// is drawn in layout.hpp.
#include <algorithm>

#include "file/contract.hpp"
#include "wave/coding.hpp"

namespace wave {

void UnpackSymbols(std::span<const std::uint8_t> packed, std::uint32_t n,
                   std::span<std::uint8_t> symbols) {
  contract::Require(PackedSymbolBytes(n) <= packed.size(), "UnpackSymbols",
                    "packed buffer smaller than ceil(n/4)");
  contract::Require(n <= symbols.size(), "UnpackSymbols", "symbol array smaller than n");
  for (std::uint64_t k = 0; k < n; ++k)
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

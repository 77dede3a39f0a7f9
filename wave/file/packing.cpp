// Packing of one-per-byte symbols and values into their stored form, in
// place. The byte layout is drawn in layout.hpp.
#include "file/contract.hpp"
#include "wave/coding.hpp"

namespace wave {

std::uint64_t PackSymbols(std::span<std::uint8_t> symbols, std::uint32_t n) {
  contract::Require(n <= symbols.size(), "PackSymbols", "fewer symbols than n");
  // Byte g is written after symbols 4g .. 4g+3 are read, and g <= 4g.
  const std::uint64_t full = n / 4;
  for (std::uint64_t g = 0; g < full; ++g) {
    const std::uint8_t* s = &symbols[4 * g];
    symbols[g] = static_cast<std::uint8_t>(s[0] + 4 * s[1] + 16 * s[2] + 64 * s[3]);
  }
  const std::uint32_t rest = n % 4;
  if (rest != 0) {
    std::uint32_t byte = 0;
    for (std::uint32_t r = 0; r < rest; ++r) byte += symbols[4 * full + r] << (2 * r);
    symbols[full] = static_cast<std::uint8_t>(byte);
  }
  return PackedSymbolBytes(n);
}

std::uint64_t PackValues(std::span<std::uint8_t> values, std::uint32_t n, std::int32_t bits) {
  contract::Require(contract::ValidBits(bits), "PackValues", "bits must be 1..8");
  contract::Require(n <= values.size(), "PackValues", "fewer values than n");
  const auto b = static_cast<std::uint32_t>(bits);
  if (b == 8) return n;  // every value is one byte already
  // Value k is read before its bytes are written, and those bytes never lie
  // after byte k. The packer does not mask: a value of 2^b or more spills
  // into the next one.
  std::uint64_t p = 0;
  for (std::uint64_t k = 0; k < n; ++k, p += b) {
    const std::uint32_t value = values[k];
    const std::uint64_t byte = p / 8;
    const std::uint32_t o = p % 8;
    if (o == 0) {
      values[byte] = static_cast<std::uint8_t>(value);
      continue;
    }
    const std::uint32_t shifted = value << o;
    if (byte < (p + b) / 8) values[byte + 1] = static_cast<std::uint8_t>(shifted >> 8);
    values[byte] = static_cast<std::uint8_t>((values[byte] & ((1u << o) - 1)) | (shifted & 0xFF));
  }
  return PackedValueBytes(n, b);
}

}  // namespace wave

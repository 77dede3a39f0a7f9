// DecodeCodes and the unpackings on arbitrary symbol and value bytes.
//
// Bytes 0-5 choose the plane (width, height), the value width, how many of
// the following bytes are packed symbols (16 bits, little-endian; the rest
// are packed values) and how many symbols and values short of what those
// bytes hold the counts are, so that counts ending inside a byte are
// covered too.

#include <algorithm>
#include <span>
#include <vector>

#include "entries/entries.hpp"
#include "wave/coding.hpp"

namespace wave::fuzz {

namespace {

constexpr std::int32_t kUntouched = 0x7EADBEEF;
constexpr std::size_t kHeadBytes = 6;

}  // namespace

void DecodeCodesEntry(const std::uint8_t* data, std::size_t size) {
  if (size < kHeadBytes) return;
  const std::uint32_t width = 1 + data[0] % 64;
  const std::uint32_t height = 1 + data[1] % 64;
  const std::int32_t bits = 1 + data[2] % 8;
  const std::span<const std::uint8_t> rest(data + kHeadBytes, size - kHeadBytes);
  const std::size_t split = std::min<std::size_t>(rest.size(), data[3] | (data[4] << 8));
  const auto packedSymbols = rest.first(split);
  const auto packedValues = rest.subspan(split);

  const std::uint64_t maxSymbols = std::uint64_t{packedSymbols.size()} * 4;
  const std::uint64_t maxValues = std::uint64_t{packedValues.size()} * 8 / bits;
  const auto symbolCount =
      static_cast<std::uint32_t>(maxSymbols - std::min<std::uint64_t>(maxSymbols, data[5] & 3));
  const auto valueCount = static_cast<std::uint32_t>(
      maxValues - std::min<std::uint64_t>(maxValues, (data[5] >> 2) & 7));

  // Exact sizes on the heap, so that a read or write one past them is seen.
  std::vector<std::uint8_t> packedS(packedSymbols.begin(),
                                    packedSymbols.begin() + PackedSymbolBytes(symbolCount));
  std::vector<std::uint8_t> packedV(packedValues.begin(),
                                    packedValues.begin() + PackedValueBytes(valueCount, bits));
  std::vector<std::uint8_t> symbols(symbolCount);
  std::vector<std::uint8_t> values(valueCount);
  UnpackSymbols(packedS, symbolCount, symbols);
  UnpackValues(packedV, valueCount, bits, values);
  for (auto s : symbols) Require(s <= 3, "a symbol has two bits");
  for (auto v : values) Require(v < (1u << bits), "a value has `bits` bits");

  // Packing the unpacked arrays gives the packed bytes back, with the free
  // high bits of a partial last byte cleared.
  {
    std::vector<std::uint8_t> repacked = symbols;
    const auto bytes = PackSymbols(repacked, symbolCount);
    Require(bytes == packedS.size(), "PackSymbols returns ceil(n/4)");
    for (std::size_t i = 0; i < bytes; ++i) {
      const unsigned used = std::min<std::uint64_t>(4, symbolCount - 4 * i);
      const unsigned mask = used == 4 ? 0xFF : (1u << (2 * used)) - 1;
      Require(repacked[i] == (packedS[i] & mask), "symbols repack to the same bytes");
    }
    std::vector<std::uint8_t> repackedV = values;
    const auto vbytes = PackValues(repackedV, valueCount, bits);
    Require(vbytes == packedV.size(), "PackValues returns ceil(n*b/8)");
    const std::uint64_t totalBits = std::uint64_t{valueCount} * bits;
    for (std::size_t i = 0; i < vbytes; ++i) {
      const std::uint64_t used = std::min<std::uint64_t>(8, totalBits - 8 * i);
      const unsigned mask = used == 8 ? 0xFF : (1u << used) - 1;
      Require(repackedV[i] == (packedV[i] & mask), "values repack to the same bytes");
    }
  }

  const std::size_t n = std::size_t{width} * height;
  std::vector<std::int32_t> plane(n, kUntouched);
  DecodeCodes(plane, symbols, symbolCount, values, valueCount, width, height, bits);

  // Decoding fills a prefix of the plane and leaves the rest as it was.
  const auto firstUntouched =
      std::find(plane.begin(), plane.end(), kUntouched) - plane.begin();
  for (std::size_t i = firstUntouched; i < n; ++i)
    Require(plane[i] == kUntouched, "codes not reached keep their content");
  for (std::size_t i = 0; i < static_cast<std::size_t>(firstUntouched); ++i)
    Require(plane[i] > -(1 << bits) && plane[i] < (1 << bits), "a code's magnitude fits b bits");

  // A fully decoded plane codes and decodes back to itself.
  if (static_cast<std::size_t>(firstUntouched) == n) {
    std::vector<std::uint8_t> s2(n), v2(n);
    std::uint32_t sc = 0, vc = 0;
    EncodeCodes(plane, s2, sc, v2, vc, width, height, bits);
    Require(sc <= n && vc <= n, "a plane never yields more than N symbols or values");
    std::vector<std::int32_t> again(n, kUntouched);
    DecodeCodes(again, s2, sc, v2, vc, width, height, bits);
    Require(again == plane, "EncodeCodes then DecodeCodes gives the plane back");
  }
}

}  // namespace wave::fuzz

// Coefficient stream coding: zero-run symbols and values, and their packings.
// Every operation takes bit widths of 1 to 8 and spans at least as large as
// the counts that come with them; a call that breaks this throws
// std::invalid_argument and never touches memory outside its spans.
#pragma once

#include <cstdint>
#include <span>

#include "wave/types.hpp"

namespace wave {

// The 2-bit symbol alphabet.
enum class CodeSymbol : std::uint8_t {
  Zero = 0,      // one zero code
  ZeroRun = 1,   // a run of zeros; the next symbol is the run's high part
  Positive = 2,  // one positive code; its value is the code
  Negative = 3,  // one negative code; its value is the magnitude
};

// Codes width x height codes of plane, appending one symbol per byte at
// symbols[symbolCount] and one value per byte at values[valueCount]; both
// counts advance. Arrays of width x height bytes always suffice (an array
// that fills up throws std::invalid_argument). A magnitude of 2^bits or more
// is stored by its low 8 bits and spoils the packed values.
void EncodeCodes(ConstCodePlane plane, std::span<std::uint8_t> symbols,
                 std::uint32_t& symbolCount, std::span<std::uint8_t> values,
                 std::uint32_t& valueCount, std::uint32_t width, std::uint32_t height,
                 std::int32_t bits);

// The run counter of EncodeCodes: how many zero codes after `position` may
// join a run that starts there (the last code of a plane never joins).
std::uint32_t ZeroRunLength(ConstCodePlane plane, std::uint32_t codeCount, std::int32_t bits,
                            std::uint32_t position);

// Decodes symbolCount symbols and valueCount values (one per byte) into the
// first width x height codes of plane. Accepts any symbols and values: never
// reads past the counts or writes past the plane; a symbol is the low two
// bits of its byte; codes it does not reach keep their content.
void DecodeCodes(CodePlane plane, std::span<const std::uint8_t> symbols,
                 std::uint32_t symbolCount, std::span<const std::uint8_t> values,
                 std::uint32_t valueCount, std::uint32_t width, std::uint32_t height,
                 std::int32_t bits);

// How many codes DecodeCodes writes from these streams into a plane of
// width x height: all of them when the streams describe the whole plane,
// fewer when the symbols, or a value or run length that a symbol needs, run
// out first. The same arguments and checks as DecodeCodes, without a plane.
std::uint64_t CountDecodedCodes(std::span<const std::uint8_t> symbols, std::uint32_t symbolCount,
                                std::span<const std::uint8_t> values, std::uint32_t valueCount,
                                std::uint32_t width, std::uint32_t height, std::int32_t bits);

// Packs n symbols (one per byte) four to a byte, in place; returns ceil(n/4).
std::uint64_t PackSymbols(std::span<std::uint8_t> symbols, std::uint32_t n);

// Expands ceil(n/4) packed bytes into n symbols.
void UnpackSymbols(std::span<const std::uint8_t> packed, std::uint32_t n,
                   std::span<std::uint8_t> symbols);

// Packs n values (one per byte, each below 2^bits) into one LSB-first bit
// string, in place; returns ceil(n*bits/8).
std::uint64_t PackValues(std::span<std::uint8_t> values, std::uint32_t n, std::int32_t bits);

// Expands ceil(n*bits/8) packed bytes into n values.
void UnpackValues(std::span<const std::uint8_t> packed, std::uint32_t n, std::int32_t bits,
                  std::span<std::uint8_t> values);

// Packed sizes, computed without 32-bit wrap-around.
constexpr std::uint64_t PackedSymbolBytes(std::uint32_t n) {
  return (static_cast<std::uint64_t>(n) + 3) / 4;
}
constexpr std::uint64_t PackedValueBytes(std::uint32_t n, std::uint32_t bits) {
  return (static_cast<std::uint64_t>(n) * bits + 7) / 8;
}

}  // namespace wave

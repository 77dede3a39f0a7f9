// The byte layout of a .zeq image file, in one place.
//
// Every number is little-endian; nothing is padded or aligned: each field
// and section starts at the byte after the previous one.
//
//   .--------------------------- header, 36 bytes ----------------------------.
//   | off | size | field            |                                         |
//   |   0 |    3 | magic            | "ZEQ" (no length byte, no terminator)   |
//   |   3 |    2 | width            | u16, pixels per row                     |
//   |   5 |    2 | height           | u16, rows                               |
//   |   7 |    1 | pixelType        | u8, 8 grey (1 channel), 24 colour (3)   |
//   |   8 |    1 | levels           | u8, decomposition levels n              |
//   |   9 |   12 | symbolCount[0..2]| u32 each, 2-bit symbols per channel     |
//   |  21 |   12 | valueCount[0..2] | u32 each, values per channel            |
//   |  33 |    3 | valueBits[0..2]  | u8 each, bits b per value, 1..8         |
//   '-------------------------------------------------------------------------'
//   scale tables    grey: 1, colour: 3 (Y, U, V), each (n + 2) x f64
//   channel 0       symbols: ceil(symbolCount/4) bytes, then
//                   values:  ceil(valueCount x b / 8) bytes
//   channel 1, 2    the same, colour only
//   (end)           nothing follows; readers never look beyond it
//
// Symbols, four to a byte, the first in the lowest bits:
//
//   bit  7 6   5 4   3 2   1 0
//       [ s3 ][ s2 ][ s1 ][ s0 ]      a partial last byte has zeros above
//
// Values form one bit string, least significant bit first: bit p of the
// string is bit p mod 8 of byte p div 8, and value k takes the bits
// k*b ... k*b+b-1, lowest first. A value may straddle two bytes, e.g. b = 3:
//
//   byte 0: [v2.1 v2.0][v1.2 v1.1 v1.0][v0.2 v0.1 v0.0]    (bit 7 ... bit 0)
//   byte 1: [ 0 ...  0           v2.2]
//
// A grey header carries 0 in the channel-1 and channel-2 counts; its
// valueBits[1..2] are stored as the writer got them and read by nobody.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave::layout {

inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kWidth = 3;
inline constexpr std::size_t kHeight = 5;
inline constexpr std::size_t kPixelType = 7;
inline constexpr std::size_t kLevels = 8;
inline constexpr std::size_t kSymbolCount = 9;   // + 4 x channel
inline constexpr std::size_t kValueCount = 21;   // + 4 x channel
inline constexpr std::size_t kValueBits = 33;    // + channel
inline constexpr std::size_t kHeaderEnd = 36;

inline constexpr char kMagicText[3] = {'Z', 'E', 'Q'};

// Bytes of one scale table of `levels` levels.
constexpr std::uint64_t ScaleTableBytes(std::uint32_t levels) {
  return (static_cast<std::uint64_t>(levels) + 2) * 8;
}

}  // namespace wave::layout

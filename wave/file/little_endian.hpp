// Little-endian numbers in byte arrays, whatever the host's byte order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wave::le {

inline std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift: promoted to int instead, a top byte of 0x80
  // or more would be shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  // The first four bytes are the low word. The high word is widened before its shift because a
  // 32-bit value cannot be shifted by 32.
  return static_cast<std::uint64_t>(Load32(p)) | (static_cast<std::uint64_t>(Load32(p + 4)) << 32);
}

inline void Store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
  // The cast keeps the low 8 bits of each shift, so 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void Store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// count IEEE binary64 numbers from 8 x count bytes.
inline void LoadDoubles(std::span<const std::uint8_t> bytes, std::span<double> out,
                        std::size_t count) {
  // count is not compared with either span: the caller must supply 8 x count bytes and room for
  // count doubles.
  for (std::size_t i = 0; i < count; ++i)
    out[i] = std::bit_cast<double>(Load64(bytes.data() + 8 * i));
}

// count doubles into 8 x count bytes.
inline void StoreDoubles(std::span<const double> values, std::span<std::uint8_t> bytes,
                         std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    Store64(bytes.data() + 8 * i, std::bit_cast<std::uint64_t>(values[i]));
}

}  // namespace wave::le

// Records shared by every stage of the codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wave {

// Pixel types a header may announce. Any other value decodes to nothing.
inline constexpr std::uint8_t kPixelTypeGrey = 8;
inline constexpr std::uint8_t kPixelTypeColour = 24;

// Size of the header record at the start of every image file.
inline constexpr std::size_t kWaveHeaderSize = 36;

// DecodeImage works with scale tables of 18 entries, so at most 16 levels.
inline constexpr std::size_t kDecoderScaleEntries = 18;
inline constexpr unsigned kMaxDecoderLevels = 16;

// The 36-byte header of an image file. The in-memory layout is free; the
// byte layout on disk is fixed by SerializeWaveHeader / ParseWaveHeader.
struct WaveHeader {
  std::array<char, 3> magic{};             // "ZEQ", never checked by readers
  std::uint16_t width = 0;                 // pixels per row
  std::uint16_t height = 0;                // rows
  std::uint8_t pixelType = 0;              // 8 grey, 24 colour
  std::uint8_t levels = 0;                 // decomposition levels n
  std::array<std::uint32_t, 3> symbolCount{};  // 2-bit symbols per channel
  std::array<std::uint32_t, 3> valueCount{};   // packed values per channel
  std::array<std::uint8_t, 3> valueBits{};     // bits per value, 1..8

  friend bool operator==(const WaveHeader&, const WaveHeader&) = default;
};

// One channel of samples or wavelet coefficients: row-major doubles,
// element (x, y) at y * stride + x, row 0 at the top.
using CoefPlane = std::span<double>;
using ConstCoefPlane = std::span<const double>;

// One channel of quantised codes: row-major signed 32-bit integers.
using CodePlane = std::span<std::int32_t>;
using ConstCodePlane = std::span<const std::int32_t>;

// Per channel, levels + 2 scales: entry g is the multiplier the quantiser
// applied to sub-band group g (0 = finest detail, levels + 1 = approximation).
using ScaleTable = std::span<double>;
using ConstScaleTable = std::span<const double>;

// The decoded image, owned by the caller: one byte per pixel for grey, one
// little-endian 32-bit word 0x00RRGGBB per pixel for colour, top row first.
using PixelBuffer = std::vector<std::uint8_t>;

// Which program's conventions the file layer follows: `Full` is waveview
// (names cut to 255 characters, final close of a read unchecked), `Lite` is
// waveview-lite (259 characters, final close checked, writers may share).
enum class Flavour : std::uint8_t { Full, Lite };

}  // namespace wave

// The image file: header record, reader and writer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "wave/stream.hpp"
#include "wave/types.hpp"

namespace wave {

// The header's 36 bytes, little-endian, whatever the host's struct layout.
std::array<std::uint8_t, kWaveHeaderSize> SerializeWaveHeader(const WaveHeader& header);
WaveHeader ParseWaveHeader(std::span<const std::uint8_t, kWaveHeaderSize> bytes);

// Reads the first 36 bytes of the named file into header; checks nothing.
// Throws IoError (2 not found, 100 short file, ...).
void ReadWaveHeader(std::string_view fileName, WaveHeader& header,
                    Flavour flavour = Flavour::Full);

// Reads a whole image: the scale tables and, channel by channel, the codes.
// For a grey image plane1, plane2, scale1, scale2 may be empty. A pixel type
// other than 8 or 24 reads the header only and leaves everything untouched.
// Throws IoError, or FormatError for a header that the given planes and
// tables cannot hold (levels + 2 > table size, width x height > plane size,
// value bits outside 1..8 in a channel that is read).
void ReadWaveFile(std::string_view fileName, CodePlane plane0, CodePlane plane1,
                  CodePlane plane2, ScaleTable scale0, ScaleTable scale1, ScaleTable scale2,
                  Flavour flavour = Flavour::Full);

// The same from a stream at its position; leaves it just after the image.
// Throws StreamError(Read) or FormatError.
void ReadWaveStream(ByteStream& stream, CodePlane plane0, CodePlane plane1, CodePlane plane2,
                    ScaleTable scale0, ScaleTable scale1, ScaleTable scale2);

// Writes one quantised image. Only plane0, scale0 and bits0 are used for a
// grey image (all three widths are stored); a pixel type other than 8 or 24
// writes nothing (the file is created empty). Throws IoError (101 when a
// write stores fewer bytes), or std::invalid_argument before the file is
// created when a coded channel's bit width is outside 1..8 or its plane or
// table is smaller than width x height or levels + 2.
void WriteWaveFile(std::string_view fileName, ConstCodePlane plane0, ConstCodePlane plane1,
                   ConstCodePlane plane2, std::uint32_t width, std::uint32_t height,
                   std::uint32_t pixelType, std::uint32_t levels, ConstScaleTable scale0,
                   ConstScaleTable scale1, ConstScaleTable scale2, std::int32_t bits0,
                   std::int32_t bits1, std::int32_t bits2);

// The same onto a stream; a colour image rewinds to 0 to rewrite the header
// and leaves the stream at position 36. Throws StreamError(Write), or
// std::invalid_argument as above before anything is written.
void WriteWaveStream(ByteStream& stream, ConstCodePlane plane0, ConstCodePlane plane1,
                     ConstCodePlane plane2, std::uint32_t width, std::uint32_t height,
                     std::uint32_t pixelType, std::uint32_t levels, ConstScaleTable scale0,
                     ConstScaleTable scale1, ConstScaleTable scale2, std::int32_t bits0,
                     std::int32_t bits1, std::int32_t bits2);

}  // namespace wave

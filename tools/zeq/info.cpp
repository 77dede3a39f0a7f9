// zeq info: the header of a .zeq file, one "key: value" line per field,
// followed by the figures that follow from it.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/types.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

namespace {

// Printable ASCII passes through and any other byte becomes a four-character escape, so a damaged
// magic neither breaks the line layout nor sends control codes to a terminal: a newline byte
// prints as \x0A.
std::string MagicText(const std::array<char, 3>& magic) {
  std::string text;
  for (char c : magic) {
    // Where char is signed, bytes from 0x80 up would otherwise be widened as negative ints, and
    // 0x80 would be formatted as FFFFFF80.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// Prints the stored fields first, then the sizes computed from them, then the comparison with the
// file on disk. A header with an unknown pixel type is still shown, with zero channels.
void RunInfo(const InfoOptions& options, Report& report, std::ostream& out) {
  report.subject = options.input;
  wave::WaveHeader header;
  wave::ReadWaveHeader(options.input, header);

  out << "magic: " << MagicText(header.magic) << '\n'
      << "width: " << header.width << '\n'
      << "height: " << header.height << '\n'
      << "pixelType: " << unsigned{header.pixelType} << '\n'
      << "levels: " << unsigned{header.levels} << '\n';
  for (int c = 0; c < 3; ++c) out << "symbolCount[" << c << "]: " << header.symbolCount[c] << '\n';
  for (int c = 0; c < 3; ++c) out << "valueCount[" << c << "]: " << header.valueCount[c] << '\n';
  for (int c = 0; c < 3; ++c)
    out << "valueBits[" << c << "]: " << unsigned{header.valueBits[c]} << '\n';

  // What a reader reads after the header: nothing for an unknown pixel type.
  int channels = 0;
  const char* kind = "unknown (not decoded)";
  if (header.pixelType == wave::kPixelTypeGrey) {
    channels = 1;
    kind = "grey";
  } else if (header.pixelType == wave::kPixelTypeColour) {
    channels = 3;
    kind = "colour (Y, U, V)";
  }
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  // A channel's table takes eight bytes for each of its levels + 2 entries: 5 levels give 56
  // bytes, so 168 for a colour image.
  const std::uint64_t tableBytes = (std::uint64_t{header.levels} + 2) * 8;
  // A running total: the loop below adds the packed symbols and values of each channel. With zero
  // channels it stays at the header's size.
  std::uint64_t expected = wave::kWaveHeaderSize + channels * tableBytes;
  out << "kind: " << kind << '\n'
      << "channels: " << channels << '\n'
      << "pixels: " << pixels << '\n'
      << "scaleTableBytes: " << channels * tableBytes << '\n';
  for (int c = 0; c < channels; ++c) {
    const std::uint64_t symbolBytes = wave::PackedSymbolBytes(header.symbolCount[c]);
    const std::uint64_t valueBytes =
        wave::PackedValueBytes(header.valueCount[c], header.valueBits[c]);
    out << "symbolBytes[" << c << "]: " << symbolBytes << '\n'
        << "valueBytes[" << c << "]: " << valueBytes << '\n';
    expected += symbolBytes + valueBytes;
  }
  out << "expectedSize: " << expected << '\n'
      << "decodeWorkingBytes: " << wave::DecodeWorkingMemory(header) << '\n';

  // The error_code overload reports a failure without throwing; the header figures already printed
  // stand, and everything that needs the file's size is left out.
  std::error_code error;
  const std::uintmax_t actual = std::filesystem::file_size(options.input, error);
  if (error) {
    out << "fileSize: unknown\n";
    return;
  }
  out << "fileSize: " << actual << '\n';
  if (actual == expected)
    out << "sizeCheck: ok\n";
  else if (actual < expected)
    out << "sizeCheck: " << (expected - actual) << " bytes short\n";
  else
    out << "sizeCheck: " << (actual - expected) << " bytes after the image\n";
  // How far the streams reach, when the file holds them all and a decode
  // would read them (a header it refuses says nothing more here).
  if (channels > 0 && actual >= expected) {
    // Stays empty when the read ends in a FormatError, which then costs the coverage lines alone;
    // other exceptions leave this function.
    std::optional<wave::CodeCoverage> coverage;
    try {
      coverage = wave::ReadCodeCoverage(options.input);
    } catch (const wave::FormatError&) {
    }
    if (coverage) {
      for (int c = 0; c < channels; ++c)
        out << "codesCovered[" << c << "]: " << coverage->covered[static_cast<std::size_t>(c)]
            << '\n';
      WarnOfShortStreams(options.input, *coverage, std::cerr);
    }
  }
  // The whole file counts, header and trailing bytes included: 1000 bytes for 100 x 100 pixels
  // print 0.8000. An image without pixels is skipped, as it would divide by zero.
  if (pixels > 0)
    out << "bitsPerPixel: " << Fixed(8.0 * static_cast<double>(actual) / pixels, 4) << '\n';
  // Against the 8-bit samples of the image (1 or 3 bytes per pixel).
  if (pixels > 0 && channels > 0 && actual > 0)
    out << "compressionRatio: "
        << Fixed(static_cast<double>(pixels * channels) / static_cast<double>(actual), 2)
        << '\n';
}

}  // namespace zeq

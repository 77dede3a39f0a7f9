// zeq decode: a .zeq file to a PNG or PGM/PPM image, to the raw pixel buffer
// of the decoder, or to its sample planes as doubles.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imageio/image.hpp"
#include "wave/decode.hpp"
#include "wave/types.hpp"
#include "zeq/pictures.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

namespace {

// The library's options; the decode counts into coverage how far each
// channel's streams reach.
wave::DecodeOptions LibraryOptions(const DecodeOptions& options, wave::CodeCoverage& coverage) {
  wave::DecodeOptions library;
  library.maxMemory = options.maxMemory;
  library.maxPixels = options.maxPixels;
  library.coverage = &coverage;
  return library;
}

void CheckDecodable(const wave::WaveHeader& header) {
  if (header.pixelType != wave::kPixelTypeGrey && header.pixelType != wave::kPixelTypeColour)
    throw ToolError("pixel type " + std::to_string(header.pixelType) +
                    " is neither grey (8) nor colour (24); there is no image to decode");
}

// The planes as little-endian doubles, one after the other, written in
// blocks so that no second copy of the planes is made.
void WriteDoubles(const std::string& path, const std::vector<const std::vector<double>*>& planes) {
  imageio::OutputFile file(path);
  std::vector<std::uint8_t> block;
  for (const std::vector<double>* plane : planes) {
    if constexpr (std::endian::native == std::endian::little) {
      file.Write({reinterpret_cast<const std::uint8_t*>(plane->data()), plane->size() * 8});
    } else {
      constexpr std::size_t kBlock = 8192;
      for (std::size_t start = 0; start < plane->size(); start += kBlock) {
        const std::size_t count = std::min(kBlock, plane->size() - start);
        block.resize(count * 8);
        for (std::size_t i = 0; i < count; ++i) {
          const auto bits = std::bit_cast<std::uint64_t>((*plane)[start + i]);
          for (int b = 0; b < 8; ++b) block[i * 8 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
        file.Write(block);
      }
    }
  }
  file.Close();
}

void DecodeToSamples(const DecodeOptions& options, Report& report) {
  report.subject = options.input;
  wave::CodeCoverage coverage;
  const wave::DecodedSamples samples =
      wave::DecodeSamples(options.input, LibraryOptions(options, coverage));
  CheckDecodable(samples.header);
  WarnOfShortStreams(options.input, coverage, std::cerr);
  std::vector<const std::vector<double>*> planes = {&samples.planes[0]};
  if (samples.header.pixelType == wave::kPixelTypeColour)
    planes = {&samples.planes[0], &samples.planes[1], &samples.planes[2]};
  report.subject = options.output;
  WriteDoubles(options.output, planes);
}

// Raw pixels (the decoder's buffer), a PGM/PPM or a PNG file, written row by
// row as the decoder delivers them, so that the image is never held whole.
// The output is created at the first row: every failure to read the input
// comes before it, and an image with no rows writes no PGM/PPM or PNG.
void DecodeByRows(const DecodeOptions& options, DecodeFormat format, Report& report) {
  report.subject = options.input;
  const bool pnm = format == DecodeFormat::Pnm;
  const bool png = format == DecodeFormat::Png;
  std::optional<imageio::OutputFile> file;
  std::optional<imageio::PngRowWriter> pngRows;
  std::vector<std::uint8_t> rgbRow;  // a colour row for the PNG writer
  // Raw and PGM/PPM rows are gathered into blocks of about 256 KiB (few
  // pages to fault in, few writes), which the file writes without copying
  // them again; the block is never cleared, as every byte of it is written
  // before it goes out.
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t used = 0;
  auto flush = [&] {
    file->Write(std::span(block.get(), used));
    used = 0;
  };
  wave::CodeCoverage coverage;
  bool warned = false;  // before the first row: the streams are all read by then
  const wave::WaveHeader header = wave::DecodeImageRows(
      options.input,
      [&](const wave::WaveHeader& h, std::uint32_t, std::span<const std::uint8_t> row) {
        const bool colour = h.pixelType == wave::kPixelTypeColour;
        if (!warned) {
          WarnOfShortStreams(options.input, coverage, std::cerr);
          warned = true;
        }
        if (!file) {
          report.subject = options.output;
          file.emplace(options.output);
          if (png) {
            pngRows.emplace(*file, h.width, h.height, colour ? 3 : 1);
            rgbRow.resize(std::size_t{h.width} * 3);
          } else {
            const std::string head =
                pnm ? imageio::PnmHeader(h.width, h.height, colour ? 3 : 1) : std::string();
            block.reset(new std::uint8_t[kBlock + 4 * std::size_t{h.width} + head.size()]);
            std::memcpy(block.get(), head.data(), head.size());
            used = head.size();
          }
        }
        if (png) {
          if (!colour) return pngRows->WriteRow(row);
          wave::WordsToRgb(row, rgbRow);
          return pngRows->WriteRow(rgbRow);
        }
        if (pnm && colour) {
          wave::WordsToRgb(row, std::span(block.get() + used, row.size() / 4 * 3));
          used += row.size() / 4 * 3;
        } else {
          std::copy(row.begin(), row.end(), block.get() + used);
          used += row.size();
        }
        if (used >= kBlock) flush();
      },
      LibraryOptions(options, coverage));
  CheckDecodable(header);
  if (!warned) WarnOfShortStreams(options.input, coverage, std::cerr);
  report.subject = options.output;
  if (!file) {
    if (pnm || png)
      throw ToolError("the image is empty (" + std::to_string(header.width) + " x " +
                      std::to_string(header.height) + " pixels); use --format raw or f64");
    file.emplace(options.output);  // an empty image: an empty raw file
  }
  if (png)
    pngRows->Finish();
  else
    flush();
  file->Close();
}

}  // namespace

std::optional<DecodeFormat> FormatFromName(const std::string& name) {
  if (name == "png") return DecodeFormat::Png;
  if (name == "pnm" || name == "pgm" || name == "ppm") return DecodeFormat::Pnm;
  if (name == "raw") return DecodeFormat::Raw;
  if (name == "f64") return DecodeFormat::F64;
  return std::nullopt;
}

std::optional<DecodeFormat> FormatFromExtension(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  const std::size_t slash = fileName.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string extension = fileName.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return FormatFromName(extension);
}

void RunDecode(const DecodeOptions& options, Report& report) {
  std::optional<DecodeFormat> format = options.format;
  if (!format) format = FormatFromExtension(options.output);
  if (!format)
    throw UsageError("cannot tell the output format from '" + options.output +
                     "': name it .png, .pgm, .ppm, .pnm, .raw or .f64, or give --format "
                     "png|pnm|raw|f64");
  if (*format == DecodeFormat::F64)
    DecodeToSamples(options, report);
  else
    DecodeByRows(options, *format, report);
}

}  // namespace zeq

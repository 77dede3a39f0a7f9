// zeq encode: an image file to a .zeq file, along the library's encode road
// (--levels, --bits, --threshold) or rate-controlled (encode_rate.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "imageio/image.hpp"
#include "wave/encode.hpp"
#include "wave/types.hpp"
#include "zeq/encode_rate.hpp"
#include "zeq/pictures.hpp"
#include "zeq/quality.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

namespace {

constexpr std::uint32_t kMaxSide = std::numeric_limits<std::uint16_t>::max();

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::uint32_t ChooseLevels(const EncodeOptions& options, std::uint32_t width,
                           std::uint32_t height) {
  const int deepest = DeepestLevels(width, height);
  if (deepest < 0)
    throw ToolError("the image is " + SizeText(width, height) +
                    " pixels; zeq encodes images of at least 2 x 2 pixels");
  if (!options.levels) return static_cast<std::uint32_t>(std::min(kDefaultLevels, deepest));
  if (*options.levels > deepest)
    throw ToolError("--levels " + std::to_string(*options.levels) + " is too deep for this " +
                    SizeText(width, height) + " image: it takes at most " +
                    std::to_string(deepest) + " (every step needs at least 2 x 2 pixels)");
  return static_cast<std::uint32_t>(*options.levels);
}

void CheckSides(std::uint32_t width, std::uint32_t height) {
  if (width > kMaxSide || height > kMaxSide)
    throw ToolError("the image is " + SizeText(width, height) +
                    " pixels; a .zeq image holds at most " + std::to_string(kMaxSide) +
                    " pixels per side");
}

// The plain road's bit widths: one for a grey image (which stores 0 as the
// widths of the two channels it lacks), three for colour.
std::vector<int> PlainBits(const EncodeOptions& options, bool grey) {
  if (grey) {
    if (options.bits.size() > 1)
      throw UsageError("--bits: the image is grey, so it takes one width (--bits B), not " +
                       std::to_string(options.bits.size()));
    return {options.bits.empty() ? kDefaultGreyBits : options.bits[0], 0, 0};
  }
  std::vector<int> bits = options.bits;
  if (bits.empty()) bits = {kDefaultLumaBits, kDefaultChromaBits, kDefaultChromaBits};
  if (bits.size() == 1) bits = {bits[0], bits[0], bits[0]};
  return bits;
}

// The library's one-call encoder: the bytes of the encode road (forward
// transform, --threshold, quantiser, writer) without its planes of samples
// and codes.
void EncodePixels(const EncodeOptions& options, Report& report, const imageio::Image& image,
                  std::uint32_t levels) {
  const std::vector<int> bits = PlainBits(options, image.IsGrey());
  report.subject = options.output;
  wave::EncodeImage(options.output, image.samples, image.width, image.height,
                    image.IsGrey() ? wave::kPixelTypeGrey : wave::kPixelTypeColour, levels,
                    bits[0], bits[1], bits[2], options.threshold);
}

// The same from an 8-bit PGM/PPM file read a block of rows at a time as the
// encoder asks for them: the image is never held whole.
void EncodeFileRows(const EncodeOptions& options, Report& report, const imageio::PnmRows& rows) {
  CheckSides(rows.width(), rows.height());
  const std::uint32_t levels = ChooseLevels(options, rows.width(), rows.height());
  const bool grey = rows.channels() == 1;
  const std::vector<int> bits = PlainBits(options, grey);
  report.subject = options.output;
  const wave::PixelRowSource source = [&](std::uint32_t first, std::uint32_t count,
                                          std::uint8_t* out) {
    report.subject = options.input;  // a failure here is the input's
    rows.Read(first, count, out);
    report.subject = options.output;
  };
  wave::EncodeImageRows(options.output, source, rows.width(), rows.height(),
                        grey ? wave::kPixelTypeGrey : wave::kPixelTypeColour, levels, bits[0],
                        bits[1], bits[2], options.threshold);
}

}  // namespace

int DeepestLevels(std::uint32_t width, std::uint32_t height) {
  if (width < 2 || height < 2) return -1;
  int levels = 0;
  while (levels < static_cast<int>(wave::kMaxDecoderLevels) && (width >> (levels + 1)) >= 2 &&
         (height >> (levels + 1)) >= 2)
    ++levels;
  return levels;
}

void RunEncode(const EncodeOptions& options, Report& report, std::ostream& out) {
  report.subject = options.input;
  // The plain road takes an 8-bit PGM/PPM straight from the file (unless it
  // is to be made grey, or compared with the result).
  if (!UsesRateControl(options) && !options.printPsnr) {
    const std::optional<imageio::PnmRows> rows =
        imageio::PnmRows::Open(options.input, InputLimits());
    if (rows && !(options.grey && rows->channels() == 3)) {
      EncodeFileRows(options, report, *rows);
      return;
    }
  }
  imageio::Image image = imageio::LoadImage(options.input, InputLimits());
  if (options.grey) image = imageio::ToGrey(image);
  CheckSides(image.width, image.height);
  const std::uint32_t levels = ChooseLevels(options, image.width, image.height);
  imageio::Image source;
  if (options.printPsnr) source = image;

  if (UsesRateControl(options))
    EncodeToTarget(options, report, image);
  else
    EncodePixels(options, report, image, levels);

  if (options.printPsnr) {
    // The figure zeq compare gives for the input and the written file.
    const imageio::Image decoded = DecodeZeqPicture(options.output, report);
    const double psnr = MeasureDifference(source, decoded).overall.psnr;
    char text[64];
    if (std::isinf(psnr))
      std::snprintf(text, sizeof text, "inf");
    else
      std::snprintf(text, sizeof text, "%.4f dB", psnr);
    out << "psnr: " << text << '\n';
  }
}

double ParseThreshold(const std::string& text) {
  const std::string form = "--threshold: expected a number 0 or more, got '" + text + "'";
  if (text.empty()) throw UsageError(form);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value) || value < 0) throw UsageError(form);
  return value;
}

std::vector<int> ParseBits(const std::string& text) {
  const std::string form =
      "--bits: expected B or BY,BU,BV with every width a whole number from 1 to 8, got '" +
      text + "'";
  std::vector<int> bits;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (part.size() != 1 || part[0] < '1' || part[0] > '8') throw UsageError(form);
    bits.push_back(part[0] - '0');
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (bits.size() != 1 && bits.size() != 3) throw UsageError(form);
  return bits;
}

}  // namespace zeq

// zeq encode: an image file to a .zeq file through the library's Encode,
// the options mapped onto its settings: a target (rate control), or the
// explicit road (--levels, --bits, --threshold).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "imageio/image.hpp"
#include "wave/encode.hpp"
#include "wave/types.hpp"
#include "zeq/pictures.hpp"
#include "zeq/progress_bar.hpp"
#include "zeq/verbs.hpp"

namespace zeq {

namespace {

constexpr std::uint32_t kMaxSide = std::numeric_limits<std::uint16_t>::max();

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// True when the options ask for rate control: a target is given, or no
// option at all (the default quality). --levels, --bits or --threshold
// alone keep the explicit road.
bool UsesRateControl(const EncodeOptions& options) {
  if (options.size || options.bpp || options.psnr || options.quality) return true;
  return !options.levels && options.bits.empty() && !options.thresholdSet;
}

void CheckTargets(const EncodeOptions& options) {
  const int targets = int{options.size.has_value()} + int{options.bpp.has_value()} +
                      int{options.psnr.has_value()} + int{options.quality.has_value()};
  if (targets > 1)
    throw UsageError("--size, --bpp, --psnr and --quality each name the target; give one");
  if (targets == 1 && options.thresholdSet)
    throw UsageError(
        "--threshold sets the plain encoder's zeroing; with --size, --bpp, --psnr or --quality "
        "the encoder chooses what to zero itself");
}

// The checks whose messages speak of the options: sides, levels and the
// widths a grey image takes.
void CheckImage(const EncodeOptions& options, std::uint32_t width, std::uint32_t height,
                bool grey) {
  if (width > kMaxSide || height > kMaxSide)
    throw ToolError("the image is " + SizeText(width, height) +
                    " pixels; a .zeq image holds at most " + std::to_string(kMaxSide) +
                    " pixels per side");
  const int deepest = wave::DeepestLevels(width, height);
  if (deepest < 0)
    throw ToolError("the image is " + SizeText(width, height) +
                    " pixels; zeq encodes images of at least 2 x 2 pixels");
  if (options.levels && *options.levels > deepest)
    throw ToolError("--levels " + std::to_string(*options.levels) + " is too deep for this " +
                    SizeText(width, height) + " image: it takes at most " +
                    std::to_string(deepest) + " (every step needs at least 2 x 2 pixels)");
  if (grey && options.bits.size() > 1)
    throw UsageError("--bits: the image is grey, so it takes one width (--bits B), not " +
                     std::to_string(options.bits.size()));
}

wave::EncodeSettings SettingsOf(const EncodeOptions& options) {
  wave::EncodeSettings settings;
  if (options.size) {
    settings.target = wave::EncodeTarget::Size;
    settings.size = *options.size;
  } else if (options.bpp) {
    settings.target = wave::EncodeTarget::BitsPerPixel;
    settings.bitsPerPixel = *options.bpp;
  } else if (options.psnr) {
    settings.target = wave::EncodeTarget::Psnr;
    settings.psnr = *options.psnr;
  } else if (!UsesRateControl(options)) {
    settings.target = wave::EncodeTarget::Explicit;
    settings.threshold = options.threshold;
  } else {
    settings.target = wave::EncodeTarget::Quality;
    settings.quality = options.quality.value_or(wave::kDefaultQuality);
  }
  if (options.levels) settings.levels = static_cast<std::uint32_t>(*options.levels);
  settings.bits.assign(options.bits.begin(), options.bits.end());
  settings.memoryLimit = options.maxMemory;
  settings.threads = options.threads;
  settings.measurePsnr = options.printPsnr;
  return settings;
}

// What a failed target was asked for, as the options said it.
std::string AskedTarget(const EncodeOptions& options, std::uint64_t pixels) {
  if (options.size) return "--size " + std::to_string(*options.size);
  if (options.bpp)
    return "--bpp " + Number(*options.bpp) + " (" +
           std::to_string(static_cast<std::uint64_t>(
               std::floor(*options.bpp * static_cast<double>(pixels) / 8.0))) +
           " bytes)";
  return "--psnr " + Number(options.psnr.value_or(0));
}

}  // namespace

void RunEncode(const EncodeOptions& options, Report& report, std::ostream& out) {
  report.subject = options.input;
  CheckTargets(options);
  // An 8-bit PGM/PPM is read from the file a block of rows at a time as the
  // encoder asks for them (unless it is to be made grey): the image is never
  // held whole. Other images are loaded.
  std::optional<imageio::PnmRows> rows = imageio::PnmRows::Open(options.input, InputLimits());
  if (rows && options.grey && rows->channels() == 3) rows.reset();
  imageio::Image image;
  wave::EncodeInput input;
  if (rows) {
    input.width = rows->width();
    input.height = rows->height();
    input.pixelType = rows->channels() == 1 ? wave::kPixelTypeGrey : wave::kPixelTypeColour;
    input.rows = [&](std::uint32_t first, std::uint32_t count, std::uint8_t* to) {
      const std::string subject = report.subject;
      report.subject = options.input;  // a failure here is the input's
      rows->Read(first, count, to);
      report.subject = subject;
    };
  } else {
    image = imageio::LoadImage(options.input, InputLimits());
    if (options.grey) image = imageio::ToGrey(image);
    input.width = image.width;
    input.height = image.height;
    input.pixelType = image.IsGrey() ? wave::kPixelTypeGrey : wave::kPixelTypeColour;
    input.pixels = image.samples;
  }
  CheckImage(options, input.width, input.height, input.pixelType == wave::kPixelTypeGrey);
  const std::uint64_t pixels = std::uint64_t{input.width} * input.height;

  wave::EncodeSettings settings = SettingsOf(options);
  ProgressBar bar(std::cerr, !options.quiet && StderrIsTerminal());
  settings.progress = [&](double done) { bar.Show(done); };
  report.subject = options.output;
  wave::EncodeResult result;
  try {
    result = wave::Encode(input, settings, wave::EncodeOutput::File(options.output));
  } catch (const wave::TargetError& e) {
    report.subject = options.input;  // the image cannot reach it
    throw ToolError(AskedTarget(options, pixels) + ": " + e.what());
  } catch (const wave::OutOfMemoryError& e) {
    report.subject = options.input;
    throw ToolError(std::string(e.what()) +
                    " (--max-memory); give it more, or encode with --threshold, which takes a "
                    "few bytes per pixel");
  }

  if (options.printPsnr) {
    // The figure zeq compare gives for the input and the written file.
    const double psnr = result.psnr.value_or(0);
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

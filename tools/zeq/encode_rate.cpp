/*
 * Encodes an image to meet one target (a file size in bytes, a bits-per-pixel rate, a PSNR or a
 * quality) by handing it to the rate library's search. UsesRateControl decides from the options
 * whether this road is taken. EncodeToTarget then refuses conflicting options, turns the remaining
 * ones into constraints, checks the memory needed and builds the picture, before one of three
 * searches yields the bytes of the file. The output is written last, so a refusal or a failed
 * search comes before this code has touched it.
 */
#include "zeq/encode_rate.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "imageio/image.hpp"
#include "rate/search.hpp"
#include "wave/decode.hpp"

namespace zeq {

namespace {

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// A target wins at once, even beside --levels or --bits, which EncodeToTarget then takes as
// constraints. Without a target, one plain-encoder option is enough for false: --levels 3 alone
// gives false, no options at all give true.
bool UsesRateControl(const EncodeOptions& options) {
  if (options.size || options.bpp || options.psnr || options.quality) return true;
  return !options.levels && options.bits.empty() && !options.thresholdSet;
}

void EncodeToTarget(const EncodeOptions& options, Report& report, const imageio::Image& image) {
  const int targets = int{options.size.has_value()} + int{options.bpp.has_value()} +
                      int{options.psnr.has_value()} + int{options.quality.has_value()};
  if (targets > 1)
    throw UsageError("--size, --bpp, --psnr and --quality each name the target; give one");
  if (options.thresholdSet)
    throw UsageError(
        "--threshold sets the plain encoder's zeroing; with --size, --bpp, --psnr or --quality "
        "the encoder chooses what to zero itself");
  rate::Constraints constraints;
  if (options.levels) constraints.levels = static_cast<std::uint32_t>(*options.levels);
  if (!options.bits.empty()) {
    if (image.IsGrey() && options.bits.size() > 1)
      throw UsageError("--bits: the image is grey, so it takes one width (--bits B), not " +
                       std::to_string(options.bits.size()));
    constraints.bits.assign(options.bits.begin(), options.bits.end());
    // A single width is spread over the three channels of a colour image: --bits 7 becomes 7,7,7.
    if (!image.IsGrey() && constraints.bits.size() == 1)
      constraints.bits.assign(3, constraints.bits[0]);
  }
  // Rate control holds planes of doubles; an image it cannot search within
  // the memory it may take is refused before any of them is made.
  constraints.memoryLimit =
      options.maxMemory ? options.maxMemory : wave::DefaultDecodeMemoryLimit();
  rate::Picture shape;
  shape.width = image.width;
  shape.height = image.height;
  shape.channels = image.channels;
  if (const std::uint64_t needed = rate::SearchMemory(shape, 1); needed > constraints.memoryLimit)
    throw ToolError("rate control needs about " + std::to_string(needed >> 20) +
                    " MiB for this image, more than the " +
                    std::to_string(constraints.memoryLimit >> 20) +
                    " MiB it may take (--max-memory); give it more, or encode with "
                    "--threshold, which takes a few bytes per pixel");
  const rate::Picture picture =
      rate::PictureFromSamples(image.width, image.height, image.channels, image.samples);

  rate::Result result;
  if (options.size || options.bpp) {
    std::uint64_t bytes = 0;
    std::string asked;
    if (options.size) {
      bytes = *options.size;
      asked = "--size " + std::to_string(bytes);
    } else {
      // Rounding down keeps the byte count within the rate asked: 101 x 101 pixels at 0.5 bits
      // make 5100.5 bits, or 637.56 bytes, so the target is 637.
      bytes = static_cast<std::uint64_t>(
          std::floor(*options.bpp * static_cast<double>(picture.PixelCount()) / 8.0));
      asked = "--bpp " + Number(*options.bpp) + " (" + std::to_string(bytes) +
              " bytes)";
    }
    try {
      result = rate::EncodeToSize(picture, bytes, constraints);
    } catch (const rate::TargetError& e) {
      throw ToolError(asked + ": " + e.what());
    }
  } else if (options.psnr) {
    try {
      result = rate::EncodeToPsnr(picture, *options.psnr, constraints);
    } catch (const rate::TargetError& e) {
      throw ToolError("--psnr " + Number(*options.psnr) + ": " + e.what());
    }
  } else {
    // Reached for --quality and for no target at all; value_or supplies the default in the second
    // case.
    result = rate::EncodeAtQuality(picture, options.quality.value_or(kDefaultQuality),
                                   constraints);
  }
  report.subject = options.output;
  imageio::WriteFileBytes(options.output, result.file);
}

}  // namespace zeq

/*
 * Turns a caller's image, settings and output into one settled set of choices, or stops at the
 * first broken rule with std::invalid_argument. The image comes first, because its shape decides
 * the pixel count, the deepest level count and how many code widths may be given. The target
 * follows, then levels, widths, threshold, threads and memory limit, with defaults filled in where
 * a setting was left out. No state is kept between calls.
 */
#include "rate/encode_check.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "wave/decode.hpp"

namespace wave::rate {

namespace {

constexpr std::uint32_t kMaxSide = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint32_t kMaxThreads = 1024;

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument("Encode: " + what);
}

bool Finite(double v) { return std::isfinite(v); }

}  // namespace

CheckedSettings CheckEncode(const EncodeInput& image, const EncodeSettings& settings,
                            const EncodeOutput& output) {
  CheckedSettings checked;
  Require(image.pixelType == kPixelTypeGrey || image.pixelType == kPixelTypeColour,
          "image.pixelType must be 8 (grey) or 24 (colour)");
  Require(image.width >= 2 && image.width <= kMaxSide && image.height >= 2 &&
              image.height <= kMaxSide,
          "image.width and image.height must be 2..65535");
  EncodeShape& shape = checked.shape;
  shape = {image.width, image.height, image.pixelType == kPixelTypeGrey ? 1u : 3u};
  // With a row source set, the pixel buffer is not measured. Dividing the size, rather than
  // multiplying by the channels, keeps the right side at 65535 x 65535 at most, which fits even a
  // 32-bit size.
  if (!image.rows)
    Require(image.pixels.size() / shape.channels >= std::size_t{shape.width} * shape.height,
            "image.pixels must hold width x height x " + std::to_string(shape.channels) +
                " bytes (or image.rows be set)");
  // Each destination counts as 0 or 1, so a sum of 1 turns away both no output and two at once.
  Require(int{!output.fileName.empty()} + int{output.stream != nullptr} +
                  int{output.bytes != nullptr} ==
              1,
          "output must name exactly one of fileName, stream and bytes");

  const std::uint64_t pixels = std::uint64_t{shape.width} * shape.height;
  switch (settings.target) {
    case EncodeTarget::Quality:
      Require(Finite(settings.quality) && settings.quality >= 0 && settings.quality <= 100,
              "settings.quality must be 0..100");
      break;
    case EncodeTarget::Size:
      Require(settings.size >= 1, "settings.size must be 1 or more bytes");
      checked.size = settings.size;
      break;
    case EncodeTarget::BitsPerPixel:
      Require(Finite(settings.bitsPerPixel) && settings.bitsPerPixel > 0 &&
                  settings.bitsPerPixel <= 1e6,
              "settings.bitsPerPixel must be above 0 and at most 1e6");
      // The floor keeps the budget from exceeding the asked rate: 100 x 50 pixels at 0.5 bits give
      // 312.5, so 312 bytes. The 1e6 bound keeps the value well inside 64 bits before the cast.
      checked.size = static_cast<std::uint64_t>(
          std::floor(settings.bitsPerPixel * static_cast<double>(pixels) / 8.0));
      break;
    case EncodeTarget::Psnr:
      Require(Finite(settings.psnr) && settings.psnr > 0 && settings.psnr <= 1000,
              "settings.psnr must be above 0 and at most 1000 dB");
      break;
    case EncodeTarget::Explicit:
      break;
    default:
      Require(false, "settings.target must be Quality, Size, BitsPerPixel, Psnr or Explicit");
  }

  checked.deepest = DeepestLevels(shape.width, shape.height);
  if (settings.levels)
    Require(*settings.levels <= static_cast<std::uint32_t>(checked.deepest),
            "settings.levels must be 0.." + std::to_string(checked.deepest) + " for a " +
                std::to_string(shape.width) + " x " + std::to_string(shape.height) + " image");
  // A small image may not reach the default level count; its own deepest count is taken then.
  checked.levels = settings.levels.value_or(
      std::min(kDefaultExplicitLevels, static_cast<std::uint32_t>(checked.deepest)));

  const std::size_t widths = settings.bits.size();
  // This must come before the widths are read: past it a colour image has 0, 1 or 3 entries, so
  // the last branch below can index up to 2.
  Require(widths <= 1 || widths == shape.channels,
          shape.channels == 1 ? "settings.bits must hold at most 1 width for a grey image"
                              : "settings.bits must hold 0, 1 or 3 widths for a colour image");
  for (const std::int32_t b : settings.bits)
    Require(b >= 1 && b <= 8, "settings.bits must be 1..8");
  if (shape.channels == 1) {
    // A grey file stores 0 as the widths of the two channels it lacks.
    checked.bits = {widths ? settings.bits[0] : kDefaultGreyBits, 0, 0};
  } else if (widths == 0) {
    checked.bits = {kDefaultLumaBits, kDefaultChromaBits, kDefaultChromaBits};
  } else if (widths == 1) {
    checked.bits = {settings.bits[0], settings.bits[0], settings.bits[0]};
  } else {
    checked.bits = {settings.bits[0], settings.bits[1], settings.bits[2]};
  }

  if (settings.threshold) {
    Require(settings.target == EncodeTarget::Explicit,
            "settings.threshold goes with the explicit target only (the search chooses what "
            "to zero)");
    // There is no upper bound here, so the finite test is what turns infinity away.
    Require(Finite(*settings.threshold) && *settings.threshold >= 0,
            "settings.threshold must be 0 or more, finite");
  }
  checked.threshold = settings.threshold.value_or(kDefaultThreshold);

  Require(settings.threads <= kMaxThreads, "settings.threads must be 0..1024");
  // A limit of 0 stands for "not given" and takes the default.
  checked.memoryLimit =
      settings.memoryLimit ? settings.memoryLimit : DefaultDecodeMemoryLimit();
  return checked;
}

}  // namespace wave::rate

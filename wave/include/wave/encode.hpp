// Encoding 8-bit pixels to an image file in one call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/errors.hpp"
#include "wave/stream.hpp"

namespace wave {

// Encodes width x height pixels to the image file `fileName`, rows top to
// bottom: one byte per pixel for pixel type 8 (grey), R, G, B bytes for
// pixel type 24 (colour). The file is byte for byte the one that the
// library's encode road writes from the same pixels as doubles with
// stride = width and plane rows = height: RgbToYuvPlanes (colour) or
// ForwardHaar (grey) with `levels`; ThresholdPlane with `threshold` when it
// is above 0; QuantizePlane for each channel with its bit width; then
// WriteWaveFile with bits0, bits1, bits2 (a grey image codes one channel and
// only stores the other two widths). No plane of samples or codes is held:
// besides the pixels and the coded streams it takes one plane of doubles,
// channel after channel; with a threshold above 0, a quarter plane per
// channel and the finest details the threshold leaves instead (unless more
// than one per two pixels is left).
//
// Refused with std::invalid_argument before the file is created: a pixel
// type other than 8 or 24, a side of 0 or above 65535, fewer pixel bytes
// than the size needs, levels above 255, a coded channel's bit width
// outside 1..8. Memory that cannot be had is OutOfMemoryError; the file's
// failures are those of WriteWaveFile.
void EncodeImage(std::string_view fileName, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height, std::uint32_t pixelType,
                 std::uint32_t levels, std::int32_t bits0, std::int32_t bits1,
                 std::int32_t bits2, double threshold);

// Writes rows first .. first + count - 1 of the image (top to bottom, in
// EncodeImage's layout, width * bytes-per-pixel each) to `out`. What it
// throws ends the encode before the file is created.
using PixelRowSource =
    std::function<void(std::uint32_t first, std::uint32_t count, std::uint8_t* out)>;

// EncodeImage with the pixels asked for a block of rows at a time, so that
// they need not be held whole (a large image read from a file as it is
// encoded). The rows are asked for top to bottom, and all of them again
// for each pass the encode takes (one, or one per channel when the plain
// road's plane is taken) unless a block of about 256 KiB holds them all.
// The same file bytes as EncodeImage, and the same refusals (but for the
// pixel count, which the source answers for).
void EncodeImageRows(std::string_view fileName, const PixelRowSource& rows, std::uint32_t width,
                     std::uint32_t height, std::uint32_t pixelType, std::uint32_t levels,
                     std::int32_t bits0, std::int32_t bits1, std::int32_t bits2,
                     double threshold);

// The deepest levels an image of this size takes: every analysis step
// works on a region of at least 2 x 2, and the decoder reads at most
// kMaxDecoderLevels. -1 when not even one step fits (a side below 2).
int DeepestLevels(std::uint32_t width, std::uint32_t height);

// ---------------------------------------------------------------------------
// The encoder with rate control: Encode.

// What Encode aims at.
enum class EncodeTarget {
  Quality,       // `quality` 0..100: one knob for every choice
  Size,          // the largest file of at most `size` bytes the search finds
  BitsPerPixel,  // Size with floor(bitsPerPixel * width * height / 8) bytes
  Psnr,          // the smallest file whose decode reaches `psnr` dB
  Explicit,      // the plain road: `levels`, `bits` and `threshold` as given
};

// Defaults of the explicit road (fewer levels where the image is too small).
inline constexpr std::uint32_t kDefaultExplicitLevels = 5;
inline constexpr std::int32_t kDefaultGreyBits = 8;
inline constexpr std::int32_t kDefaultLumaBits = 8;
inline constexpr std::int32_t kDefaultChromaBits = 7;
inline constexpr double kDefaultThreshold = 4.0;
// The quality of EncodeSettings{}.
inline constexpr double kDefaultQuality = 75.0;

struct EncodeSettings {
  EncodeTarget target = EncodeTarget::Quality;
  double quality = kDefaultQuality;  // Quality: 0..100
  std::uint64_t size = 0;            // Size: bytes, 1 or more
  double bitsPerPixel = 0;           // BitsPerPixel: above 0, finite
  double psnr = 0;                   // Psnr: dB (RGB PSNR for colour), above 0, finite

  // Choices fixed for the search, or the explicit road's choices.
  // levels: 0 .. DeepestLevels(width, height); none: the search chooses
  // (explicit: kDefaultExplicitLevels, fewer where the image is smaller).
  std::optional<std::uint32_t> levels;
  // Value widths 1..8: none (the search chooses; explicit: 8 grey, 8,7,7
  // colour), one for every channel, or one per channel (Y, U, V).
  std::vector<std::int32_t> bits;
  // Explicit only: detail coefficients of magnitude at most this become 0
  // (0 for none; finite, 0 or more). None: kDefaultThreshold.
  std::optional<double> threshold;

  // Bytes of working memory the encode may take, 0 for the default (a
  // share of the physical memory, DefaultDecodeMemoryLimit). An encode
  // that needs more is refused with OutOfMemoryError before it starts.
  std::uint64_t memoryLimit = 0;
  // Threads the search runs on, 0..1024; 0: every core the process may use.
  // The file does not depend on it.
  std::uint32_t threads = 0;
  // Decode the written file and report its PSNR in EncodeResult::psnr.
  bool measurePsnr = false;
  // Called now and then on the caller's thread with the share of the work
  // done, 0..1, rising, the last call with 1. What it throws ends the
  // encode.
  std::function<void(double done)> progress;
};

// The image Encode takes: width x height pixels of `pixelType` (8 grey:
// one byte per pixel; 24 colour: R, G, B bytes), rows top to bottom, either
// held in `pixels` or, when `rows` is set, asked for a block of rows at a
// time (as EncodeImageRows asks; `pixels` is then unused).
struct EncodeInput {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixelType = kPixelTypeColour;
  std::span<const std::uint8_t> pixels;
  PixelRowSource rows;
};

// Where Encode writes the file: exactly one of a file name (created, or
// emptied), a caller's stream (written from position 0), or a caller's byte
// vector (replaced by the file's bytes).
struct EncodeOutput {
  std::string fileName;
  ByteStream* stream = nullptr;
  std::vector<std::uint8_t>* bytes = nullptr;

  static EncodeOutput File(std::string name) { return {std::move(name), nullptr, nullptr}; }
  static EncodeOutput Stream(ByteStream& to) { return {{}, &to, nullptr}; }
  static EncodeOutput Bytes(std::vector<std::uint8_t>& to) { return {{}, nullptr, &to}; }
};

// What the encode reached and the choices it made.
struct EncodeResult {
  std::uint64_t size = 0;       // bytes of the file
  std::optional<double> psnr;   // with measurePsnr: dB of the file's decode
                                // against the pixels (infinite when equal)
  std::uint32_t levels = 0;
  std::array<std::int32_t, 3> bits{};  // per channel; a grey file stores 0, 0
                                       // for the channels it lacks
  double threshold = 0;         // the explicit road's zeroing; 0 otherwise
  // Rate control: squared error (of 8-bit samples, RGB for colour) that
  // one bit of file was traded for; 0 on the explicit road.
  double slope = 0;
};

// A target that no file of the image reaches (a size below the smallest
// file, a PSNR above the finest); what() says how near the encoder comes.
class TargetError : public Error {
 public:
  using Error::Error;
  const char* ClassName() const noexcept override { return "ETargetError"; }
};

// Encodes the image for the settings' target and writes the file to
// `output`. The explicit road writes the bytes EncodeImage writes for the
// same choices; the others search levels, bit widths and the quantiser's
// trade of error against bits. The file does not depend on `threads`.
//
// The settings, the image's shape and the output are checked before any
// work, each failure a std::invalid_argument whose what() names the field
// and its allowed range ("Encode: settings.quality must be 0..100").
// Memory beyond the limit is OutOfMemoryError, a target no file reaches
// TargetError; the output's failures are those of WriteWaveFile and
// WriteWaveStream.
EncodeResult Encode(const EncodeInput& image, const EncodeSettings& settings,
                    const EncodeOutput& output);

}  // namespace wave

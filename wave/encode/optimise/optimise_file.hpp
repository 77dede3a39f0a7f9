// The optimiser as the last step of an encoder: an image file in, a better
// image file (or the same one) out, at the effort asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encode/optimise/optimise_codes.hpp"

namespace wave::optimise {

// Efforts 1 .. kMaxEffort; 0 leaves a file as it is.
inline constexpr int kMaxEffort = 4;

// The search an effort runs: more sweeps and more moves tried as it rises.
OptimiseSettings EffortSettings(int effort);

// What the file must keep: the encoder's target.
struct FileTarget {
  // Squared error of the decoded bytes (RGB summed for colour) one bit is
  // worth: the slope the encoder chose the file at.
  double lambda = 0;
  // Size target: the file stays within this many bytes, and is better when
  // its error is lower. Lambda starts below the slope (the effort says how
  // far) and is steered from sweep to sweep toward the size.
  std::optional<std::uint64_t> maxBytes;
  // PSNR target: the decode's squared error stays within this, and the file
  // is better when it is smaller.
  std::optional<std::uint64_t> maxSquaredError;
  // Neither: the file is better when its error plus lambda times its bits
  // is lower.
};

struct OptimisedFile {
  std::vector<std::uint8_t> bytes;
  std::uint64_t squaredError = 0;  // of the file's decode against the pixels
  bool changed = false;            // false: the file given, as it was
};

// Reads the codes of `file`, an image file of the pixels (grey bytes, or R,
// G, B bytes per pixel, as the file's pixel type says), moves them at the
// effort and writes them with the file's own levels, widths and scales.
// Returns the new file where it is better for the target, else the file
// given. Throws FormatError or StreamError for a file it cannot read and
// std::invalid_argument for pixels that do not fit it.
OptimisedFile OptimiseFile(std::span<const std::uint8_t> pixels,
                           std::span<const std::uint8_t> file, int effort,
                           const FileTarget& target);

// About the most memory OptimiseFile takes at an effort for an image of
// this size (channels 1 or 3), in bytes.
std::uint64_t OptimiseFileMemory(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t channels, int effort);

}  // namespace wave::optimise

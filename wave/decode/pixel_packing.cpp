// The last stage of the decode road: samples on the 0..255 scale become
// bytes (grey) or little-endian 0x00RRGGBB words (colour), and those words
// R, G, B bytes for whoever writes image files.

#include <cstdint>
#include <stdexcept>

#include "common/numeric.hpp"
#include "decode/sample_to_byte.hpp"
#include "kernels/decode_kernels.hpp"
#include "wave/decode.hpp"

namespace wave {

std::uint8_t SampleToByte(double sample) {
  numeric::ScopedExtendedPrecision precision;
  return decode::SampleToByteInScope(sample);
}

void GreyToBytes(ConstCoefPlane samples, std::span<std::uint8_t> out) {
  numeric::ScopedExtendedPrecision precision;
  if (out.size() < samples.size()) throw std::invalid_argument("GreyToBytes: output too small");
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = decode::SampleToByteInScope(samples[i]);
}

void RgbToPixels(ConstCoefPlane red, ConstCoefPlane green, ConstCoefPlane blue,
                 std::span<std::uint8_t> out) {
  numeric::ScopedExtendedPrecision precision;
  const std::size_t n = red.size();
  if (green.size() < n || blue.size() < n || out.size() / 4 < n)
    throw std::invalid_argument("RgbToPixels: planes or output too small");
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* word = out.data() + 4 * i;  // little-endian: blue, green, red, 0
    word[0] = decode::SampleToByteInScope(blue[i]);
    word[1] = decode::SampleToByteInScope(green[i]);
    word[2] = decode::SampleToByteInScope(red[i]);
    word[3] = 0;
  }
}

void WordsToRgb(std::span<const std::uint8_t> words, std::span<std::uint8_t> rgb) {
  const std::size_t n = words.size() / 4;
  if (words.size() % 4 != 0 || rgb.size() / 3 < n)
    throw std::invalid_argument("WordsToRgb: words not whole or output too small");
  kernels::ActiveDecodeKernels().wordsToRgb(words.data(), rgb.data(), n);
}

}  // namespace wave

// The one-call encoder against the encode road: an image whose shape,
// settings and pixels come from the fuzz bytes is encoded by EncodeImage,
// by EncodeImageRows, and along the road of planes (the forward transform,
// ThresholdPlane, QuantizePlane, WriteWaveFile); the three files must be
// byte for byte the same.
//
// Bytes 0-7: width, height, colour, levels, the three value widths and the
// threshold; then the pixels, missing bytes read as 0.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entries/entries.hpp"
#include "wave/encode.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"
#include "wave/types.hpp"

namespace wave::fuzz {

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Thresholds from none to ones that zero every detail, with the small ones
// where most details stay (and the thresholded road gives up) in between.
double ThresholdOf(std::uint8_t byte) {
  if (byte < 64) return 0.0;
  if (byte < 128) return (byte - 63) / 32.0;
  return (byte - 127) * 2.0;
}

void EncodeAlongTheRoad(const std::string& path, const std::vector<std::uint8_t>& pixels,
                        std::uint32_t width, std::uint32_t height, bool colour,
                        std::uint32_t levels, const std::int32_t bits[3], double threshold) {
  const std::size_t n = std::size_t{width} * height;
  const int channels = colour ? 3 : 1;
  std::vector<std::vector<double>> samples(3, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) samples[c][i] = pixels[i * channels + c];
  std::vector<std::vector<double>> planes(3, std::vector<double>(n));
  if (colour)
    RgbToYuvPlanes(samples[0], samples[1], samples[2], planes[0], planes[1], planes[2], width,
                   height, width, height, levels);
  else
    ForwardHaar(samples[0], planes[0], width, height, width, height, levels);
  std::vector<std::vector<std::int32_t>> codes(3, std::vector<std::int32_t>(n));
  std::vector<std::vector<double>> scales(3, std::vector<double>(levels + 2));
  for (int c = 0; c < channels; ++c) {
    if (threshold > 0) ThresholdPlane(planes[c], threshold, width, height, static_cast<int>(levels));
    QuantizePlane(planes[c], codes[c], width, height, static_cast<int>(levels), bits[c],
                  scales[c]);
  }
  WriteWaveFile(path, codes[0], codes[1], codes[2], width, height,
                colour ? kPixelTypeColour : kPixelTypeGrey, levels, scales[0], scales[1],
                scales[2], bits[0], colour ? bits[1] : 0, colour ? bits[2] : 0);
}

}  // namespace

void EncodeImageEntry(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  const std::uint32_t width = 1 + next() % 48;
  const std::uint32_t height = 1 + next() % 48;
  const bool colour = next() & 1;
  const std::uint32_t levels = next() % 9;
  std::int32_t bits[3];
  for (auto& b : bits) b = 1 + next() % 8;
  const double threshold = ThresholdOf(next());
  const int channels = colour ? 3 : 1;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * channels);
  for (auto& p : pixels) p = next();

  const auto folder = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(static_cast<unsigned long>(::getpid()));
  const std::string road = (folder / ("wave_fuzz_road_" + tag + ".zeq")).string();
  const std::string held = (folder / ("wave_fuzz_held_" + tag + ".zeq")).string();
  const std::string rows = (folder / ("wave_fuzz_rows_" + tag + ".zeq")).string();
  const std::uint32_t pixelType = colour ? kPixelTypeColour : kPixelTypeGrey;
  const std::int32_t bits1 = colour ? bits[1] : 0, bits2 = colour ? bits[2] : 0;
  EncodeAlongTheRoad(road, pixels, width, height, colour, levels, bits, threshold);
  EncodeImage(held, pixels, width, height, pixelType, levels, bits[0], bits1, bits2, threshold);
  const std::size_t rowBytes = std::size_t{width} * channels;
  EncodeImageRows(
      rows,
      [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
        Require(first + count <= height, "EncodeImageRows asked for rows past the image");
        std::copy_n(pixels.data() + first * rowBytes, count * rowBytes, out);
      },
      width, height, pixelType, levels, bits[0], bits1, bits2, threshold);
  const std::vector<std::uint8_t> want = ReadAll(road);
  Require(ReadAll(held) == want, "EncodeImage wrote another file than the encode road");
  Require(ReadAll(rows) == want, "EncodeImageRows wrote another file than the encode road");
  for (const std::string& path : {road, held, rows}) std::remove(path.c_str());
}

}  // namespace wave::fuzz

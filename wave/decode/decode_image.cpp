// The decode road: header, file reader, dequantiser, inverse transforms,
// pixel packing.

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/scale_check.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace wave {

namespace {

std::uint64_t PixelCount(const WaveHeader& header) {
  return static_cast<std::uint64_t>(header.width) * header.height;
}

bool IsDecodable(const WaveHeader& header) {
  return header.pixelType == kPixelTypeGrey || header.pixelType == kPixelTypeColour;
}

// Refuses, before anything is allocated, a decode that needs more working
// memory than the limit allows.
void CheckMemory(const WaveHeader& header, const DecodeOptions& options) {
  const std::uint64_t limit =
      options.maxMemory != 0 ? options.maxMemory : DefaultDecodeMemoryLimit();
  const std::uint64_t need = DecodeWorkingMemory(header);
  if (need > limit) {
    throw OutOfMemoryError("image of " + std::to_string(header.width) + " x " +
                           std::to_string(header.height) + " pixels needs " +
                           std::to_string(need >> 20) + " MiB to decode, above the limit of " +
                           std::to_string(limit >> 20) + " MiB");
  }
}

// Reads the file's codes and scales and rebuilds the sample planes of every
// channel into `samples` (grey: one plane; colour: red, green, blue).
// `header` is the header that ReadWaveHeader returned.
void ReconstructSamples(std::string_view fileName, const WaveHeader& header,
                        const DecodeOptions& options,
                        std::array<std::vector<double>, 3>& samples) {
  const std::size_t n = static_cast<std::size_t>(PixelCount(header));
  const auto w = static_cast<std::uint32_t>(header.width);
  const auto h = static_cast<std::uint32_t>(header.height);
  const std::int32_t levels = header.levels;
  const int channels = header.pixelType == kPixelTypeColour ? 3 : 1;

  // Code planes start zeroed: codes that a short stream does not reach stay
  // 0 instead of exposing old heap contents.
  std::array<std::vector<std::int32_t>, 3> codes;
  std::array<std::vector<double>, 3> coefficients;
  std::array<std::vector<double>, 3> scales;
  for (int c = 0; c < channels; ++c) {
    codes[c].assign(n, 0);
    coefficients[c].resize(n);
    samples[c].resize(n);
    scales[c].assign(kDecoderScaleEntries, 0.0);
  }

  if (channels == 1) {
    ReadWaveFile(fileName, codes[0], {}, {}, scales[0], {}, {}, options.flavour);
  } else {
    ReadWaveFile(fileName, codes[0], codes[1], codes[2], scales[0], scales[1], scales[2],
                 options.flavour);
  }
  // ReadWaveFile refuses more levels than the tables hold, so levels + 2
  // entries are in every table from here on.
  for (int c = 0; c < channels; ++c)
    CheckScaleTable(scales[c], static_cast<std::uint32_t>(levels) + 2, c);

  if (channels == 1) {
    DequantizePlane(codes[0], coefficients[0], w, h, levels, scales[0]);
    std::vector<std::int32_t>().swap(codes[0]);
    InverseHaar(coefficients[0], samples[0], static_cast<std::int32_t>(w),
                static_cast<std::int32_t>(h), static_cast<std::int32_t>(w),
                static_cast<std::int32_t>(h), levels);
  } else {
    DequantizePlanes3(codes[0], codes[1], codes[2], coefficients[0], coefficients[1],
                      coefficients[2], w, h, levels, scales[0], scales[1], scales[2]);
    for (auto& plane : codes) std::vector<std::int32_t>().swap(plane);
    YuvToRgbPlanes(coefficients[0], coefficients[1], coefficients[2], samples[0], samples[1],
                   samples[2], static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                   static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), levels);
  }
}

}  // namespace

void DecodeImage(PixelBuffer& pixels, WaveHeader& header, std::string_view fileName,
                 bool allocate, const DecodeOptions& options) {
  ReadWaveHeader(fileName, header, options.flavour);
  if (!IsDecodable(header)) return;  // not an error: header only, pixels untouched

  const std::uint64_t n = PixelCount(header);
  const std::uint64_t bytes = header.pixelType == kPixelTypeColour ? 4 * n : n;
  CheckMemory(header, options);
  try {
    if (allocate) {
      pixels.resize(static_cast<std::size_t>(bytes));
      if (bytes == 0) PixelBuffer().swap(pixels);  // size 0 releases the block
    } else if (pixels.size() < bytes) {
      throw std::invalid_argument("DecodeImage: pixel buffer too small for the image");
    }
    std::array<std::vector<double>, 3> samples;
    ReconstructSamples(fileName, header, options, samples);
    if (header.pixelType == kPixelTypeGrey) {
      GreyToBytes(samples[0], pixels);
    } else {
      RgbToPixels(samples[0], samples[1], samples[2], pixels);
    }
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError("Out of memory");
  }
}

DecodedSamples DecodeSamples(std::string_view fileName, const DecodeOptions& options) {
  DecodedSamples out;
  ReadWaveHeader(fileName, out.header, options.flavour);
  if (!IsDecodable(out.header)) return out;
  CheckMemory(out.header, options);
  try {
    ReconstructSamples(fileName, out.header, options, out.planes);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError("Out of memory");
  }
  return out;
}

}  // namespace wave

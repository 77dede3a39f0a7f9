// The decode road: header, file reader, dequantiser, inverse transforms,
// pixel packing. DecodeImage and DecodeSamples read by file name; the
// stream entry (decode_stream.cpp, full library only) shares the road.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/large_blocks.hpp"
#include "decode/pipeline.hpp"
#include "decode/sample_rows.hpp"
#include "decode/scale_check.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/transform.hpp"

namespace wave {

namespace decode {

namespace {

int ChannelCount(const WaveHeader& header) {
  return header.pixelType == kPixelTypeColour ? 3 : 1;
}

std::uint64_t PixelCount(const WaveHeader& header) {
  return static_cast<std::uint64_t>(header.width) * header.height;
}

}  // namespace

bool IsDecodable(const WaveHeader& header) {
  return header.pixelType == kPixelTypeGrey || header.pixelType == kPixelTypeColour;
}

namespace {

// Bytes of one packed row: a byte per grey pixel, a word per colour pixel.
std::size_t PixelRowBytes(const WaveHeader& header) {
  switch (header.pixelType) {
    case kPixelTypeGrey: return header.width;
    case kPixelTypeColour: return 4 * std::size_t{header.width};
    default: return 0;
  }
}

}  // namespace

std::uint64_t PixelBufferBytes(const WaveHeader& header) {
  return std::uint64_t{PixelRowBytes(header)} * header.height;
}

std::uint64_t AnnouncedImageBytes(const WaveHeader& header) {
  std::uint64_t bytes = kWaveHeaderSize;
  if (!IsDecodable(header)) return bytes;
  const int channels = ChannelCount(header);
  for (int c = 0; c < channels; ++c) {
    bytes += (static_cast<std::uint64_t>(header.levels) + 2) * 8;
    bytes += (static_cast<std::uint64_t>(header.symbolCount[c]) + 3) / 4;
    bytes += (static_cast<std::uint64_t>(header.valueCount[c]) * header.valueBits[c] + 7) / 8;
  }
  return bytes;
}

void CheckHeader(const WaveHeader& header) {
  if (!IsDecodable(header)) return;
  if (header.levels > kMaxDecoderLevels)
    throw FormatError("invalid image file: " + std::to_string(header.levels) +
                      " levels, at most " + std::to_string(kMaxDecoderLevels) +
                      " can be decoded");
  for (int c = 0; c < ChannelCount(header); ++c) {
    const unsigned bits = header.valueBits[c];
    if (bits < 1 || bits > 8)
      throw FormatError("invalid image file: value width " + std::to_string(bits) +
                        " of channel " + std::to_string(c) + " is not 1 to 8 bits");
  }
}

void CheckMemory(const WaveHeader& header, const DecodeOptions& options,
                 std::uint64_t outputBytes) {
  const std::uint64_t limit =
      options.maxMemory != 0 ? options.maxMemory : DefaultDecodeMemoryLimit();
  const std::uint64_t need = DecodeWorkingMemory(header) + outputBytes;
  if (need > limit) {
    throw OutOfMemoryError("image of " + std::to_string(header.width) + " x " +
                           std::to_string(header.height) + " pixels needs " +
                           std::to_string((need + (1u << 20) - 1) >> 20) +
                               " MiB to decode, above the limit of " +
                               std::to_string(limit >> 20) + " MiB",
                           OutOfMemoryError::Limit::Memory);
  }
}

namespace {

// Reads every channel's streams and scale table and checks the tables.
void ReadCodes(const WaveHeader& header, const ReadCodesStep& readCodes,
               std::array<file::ChannelStreams, 3>& streams,
               std::array<std::vector<double>, 3>& scales) {
  const int channels = ChannelCount(header);
  std::array<ScaleTable, 3> scaleSpans{};
  for (int c = 0; c < channels; ++c) {
    scales[c].assign(kDecoderScaleEntries, 0.0);
    scaleSpans[c] = scales[c];
  }
  readCodes(PixelCount(header), scaleSpans, [&](const WaveHeader&, int c, file::ChannelStreams&& s) {
    streams[static_cast<std::size_t>(c)] = std::move(s);
  });
  // The reader refuses more levels than the tables hold, so levels + 2
  // entries are in every table from here on.
  for (int c = 0; c < channels; ++c)
    CheckScaleTable(scales[c], static_cast<std::uint32_t>(header.levels) + 2, c);
}

// Reads the image and hands its rebuilt sample rows (grey, or Y, U, V) to
// sink: the dequantiser, inverse transforms and colour conversion of the
// plane-by-plane road, with the same values, strip by strip.
void DecodeRows(const WaveHeader& header, const ReadCodesStep& readCodes,
                const kernels::DecodeKernels& k, const SampleRowSink& sink,
                std::span<double> spare) {
  std::array<file::ChannelStreams, 3> streams;
  std::array<std::vector<double>, 3> scales;
  ReadCodes(header, readCodes, streams, scales);
  RebuildSampleRows(header.width, header.height, header.levels, ChannelCount(header), streams,
                    scales, k, sink, spare);
}

// Reads the image and packs its pixels a row at a time: rowAt(y) says
// where row y goes, done(y) hears when it is there (rows in order).
template <typename RowAt, typename Done>
void DecodePackedRows(const WaveHeader& header, const ReadCodesStep& readCodes,
                      const kernels::DecodeKernels& k, std::span<double> spare, RowAt&& rowAt,
                      Done&& done) {
  const std::size_t w = header.width;
  const bool grey = header.pixelType == kPixelTypeGrey;
  // Each row's last horizontal pass, colour conversion and packing.
  std::vector<double> scratch(grey ? w : 6 * w);
  DecodeRows(
      header, readCodes, k,
      [&](std::uint32_t y, const std::array<const double*, 3>& rows) {
        if (grey) {
          k.finishGreyRow(rows[0], rowAt(y), w, scratch.data());
        } else {
          k.finishColourRow(rows[0], rows[1], rows[2], rowAt(y), w, scratch.data());
        }
        done(y);
      },
      spare);
}

}  // namespace

void ReconstructSamples(const WaveHeader& header, const ReadCodesStep& readCodes,
                        std::array<std::vector<double>, 3>& samples) {
  const std::size_t n = static_cast<std::size_t>(PixelCount(header));
  const std::size_t w = header.width;
  const bool colour = ChannelCount(header) == 3;
  const auto& k = kernels::ActiveDecodeKernels();
  for (int c = 0; c < ChannelCount(header); ++c) samples[c].resize(n);
  // Each row's last horizontal pass, then the colour conversion.
  std::vector<double> finished(colour ? 3 * w : 0);
  // The first sample plane is written from the first row on; until then it
  // is the coarser steps' scratch.
  DecodeRows(
      header, readCodes, k,
      [&](std::uint32_t y, const std::array<const double*, 3>& rows) {
        const std::size_t at = y * w;
        if (colour) {
          for (int c = 0; c < 3; ++c) k.synthesiseLine(rows[c], finished.data() + c * w, w);
          k.yuvToRgbRow(finished.data(), finished.data() + w, finished.data() + 2 * w,
                        samples[0].data() + at, samples[1].data() + at, samples[2].data() + at,
                        w);
        } else {
          k.synthesiseLine(rows[0], samples[0].data() + at, w);
        }
      },
      samples[0]);
}

void DecodePixels(const WaveHeader& header, const ReadCodesStep& readCodes, PixelBuffer& pixels,
                  bool allocate) {
  const std::uint64_t bytes = PixelBufferBytes(header);
  try {
    if (allocate) {
      if (pixels.capacity() < bytes) {
        PixelBuffer().swap(pixels);
        pixels.reserve(static_cast<std::size_t>(bytes));
        memory::AdviseHugePages(pixels.data(), pixels.capacity());
      }
      pixels.resize(static_cast<std::size_t>(bytes));
      if (bytes == 0) PixelBuffer().swap(pixels);  // size 0 releases the block
    } else if (pixels.size() < bytes) {
      throw std::invalid_argument("DecodeImage: pixel buffer too small for the image");
    }
    const auto& k = kernels::ActiveDecodeKernels();
    const std::size_t rowBytes = PixelRowBytes(header);
    // The pixel buffer is written from the first row on; until then the
    // coarser steps may use it as scratch (a colour image's holds enough).
    const std::span<double> spare(reinterpret_cast<double*>(pixels.data()),
                                  static_cast<std::size_t>(bytes) / sizeof(double));
    DecodePackedRows(
        header, readCodes, k, spare,
        [&](std::uint32_t y) { return pixels.data() + y * rowBytes; }, [](std::uint32_t) {});
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError("Out of memory");
  }
}

void DecodePixelRows(const WaveHeader& header, const ReadCodesStep& readCodes,
                     const PixelRowSink& sink) {
  try {
    const auto& k = kernels::ActiveDecodeKernels();
    std::vector<std::uint8_t> row(PixelRowBytes(header));
    DecodePackedRows(
        header, readCodes, k, {}, [&](std::uint32_t) { return row.data(); },
        [&](std::uint32_t y) { sink(header, y, row); });
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError("Out of memory");
  }
}

void CheckPixels(const WaveHeader& header, const DecodeOptions& options) {
  const std::uint64_t pixels = PixelCount(header);
  if (pixels > options.maxPixels)
    throw OutOfMemoryError("image of " + std::to_string(header.width) + " x " +
                               std::to_string(header.height) + " pixels is above the limit of " +
                               std::to_string(options.maxPixels) + " pixels",
                           OutOfMemoryError::Limit::Pixels);
}

void CheckFileLength(std::string_view fileName, const WaveHeader& header) {
  // The file layer cuts long names; leave those to the reader alone.
  if (fileName.size() > 255) return;
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::path(fileName), error);
  if (!error && size < AnnouncedImageBytes(header)) throw IoError(io::kReadPastEnd);
}

}  // namespace decode

namespace {

// The start of every decode by file name: reads the header and, for an
// image that can be decoded, makes the checks that come before any
// allocation (allocatesPixels: the decode allocates the pixel buffer, which
// counts towards the memory limit). False for pixel types other than 8 and
// 24: the header is all there is.
bool PrepareDecode(std::string_view fileName, WaveHeader& header, const DecodeOptions& options,
                   bool allocatesPixels) {
  ReadWaveHeader(fileName, header, options.flavour);
  decode::StartCoverage(header, options.coverage);
  if (!decode::IsDecodable(header)) return false;
  decode::CheckPixels(header, options);
  decode::CheckHeader(header);
  decode::CheckFileLength(fileName, header);
  decode::CheckMemory(header, options, allocatesPixels ? decode::PixelBufferBytes(header) : 0);
  return true;
}

decode::ReadCodesStep ReadFromFile(std::string_view fileName, const DecodeOptions& options) {
  const Flavour flavour = options.flavour;
  return decode::CountingCoverage(
      [fileName, flavour](std::uint64_t planeCodes, const std::array<ScaleTable, 3>& scales,
                          const file::ChannelReceiver& receive) {
        file::ReadWaveFileStreams(fileName, planeCodes, scales, receive, flavour);
      },
      options.coverage);
}

}  // namespace

void DecodeImage(PixelBuffer& pixels, WaveHeader& header, std::string_view fileName,
                 bool allocate, const DecodeOptions& options) {
  // Other pixel types are not an error: header only, pixels untouched.
  if (!PrepareDecode(fileName, header, options, allocate)) return;
  decode::DecodePixels(header, ReadFromFile(fileName, options), pixels,
                       allocate);
}

WaveHeader DecodeImageRows(std::string_view fileName, const PixelRowSink& sink,
                           const DecodeOptions& options) {
  WaveHeader header;
  if (!PrepareDecode(fileName, header, options, false)) return header;
  decode::DecodePixelRows(header, ReadFromFile(fileName, options), sink);
  return header;
}

DecodedSamples DecodeSamples(std::string_view fileName, const DecodeOptions& options) {
  DecodedSamples out;
  if (!PrepareDecode(fileName, out.header, options, false)) return out;
  try {
    decode::ReconstructSamples(out.header, ReadFromFile(fileName, options),
                               out.planes);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError("Out of memory");
  }
  return out;
}

}  // namespace wave

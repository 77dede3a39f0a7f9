/*
 * Works out what an encoded picture costs in bytes and how far its decode lies from the original.
 * Sizes come from running or counting the zero-run coding of each channel, and the stream bytes
 * then go into the whole file's size. Errors are sums of squares, taken either for one channel
 * from its codes or for all channels from a finished file, and the two PSNR functions turn such a
 * sum into decibels. Scratch buffers passed in are overwritten, so nothing in them should be
 * needed afterwards.
 */
#include "rate/measure.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "file/code_writer.hpp"
#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/stream.hpp"
#include "wave/transform.hpp"
#include "wave/types.hpp"

namespace wave::rate {

// Runs the real coder into the scratch streams, with room for one symbol and one value per code,
// and uses just the two counts it reports. The packing is priced, not done.
std::uint64_t ChannelBytes(const ChannelCodes& codes, std::uint32_t width, std::uint32_t height,
                           Scratch& scratch) {
  const std::size_t n = std::size_t{width} * height;
  scratch.symbols.resize(n);
  scratch.values.resize(n);
  std::uint32_t symbolCount = 0, valueCount = 0;
  wave::EncodeCodes(codes.codes, scratch.symbols, symbolCount, scratch.values, valueCount, width,
                    height, codes.bits);
  return wave::PackedSymbolBytes(symbolCount) +
         wave::PackedValueBytes(valueCount, static_cast<std::uint32_t>(codes.bits));
}

std::uint64_t ChannelBytes(const NarrowCodes& codes, std::uint32_t width, std::uint32_t height) {
  const file::CodeCounts counts =
      file::CountCodes(codes.codes.data(), std::uint64_t{width} * height, codes.bits);
  // Symbols pack four to a byte and values at `bits` bits each, and each stream rounds up to whole
  // bytes on its own: 5 symbols and 3 values of 5 bits take 2 + 2 = 4 bytes.
  return (counts.symbols + 3) / 4 +
         (counts.values * static_cast<std::uint64_t>(codes.bits) + 7) / 8;
}

std::uint64_t FileBytes(std::uint32_t levels, std::uint32_t channels,
                        std::uint64_t streamBytes) {
  // Each channel has levels + 2 scales of 8 bytes: a colour file at 5 levels spends 3 x 7 x 8 =
  // 168 bytes on them.
  return wave::kWaveHeaderSize + std::uint64_t{channels} * (levels + 2) * 8 + streamBytes;
}

double ChannelSquaredError(const Analysis& analysis, std::uint32_t channel,
                           const ChannelCodes& codes, Scratch& scratch) {
  const std::uint32_t w = analysis.width, h = analysis.height;
  scratch.plane.resize(analysis.PixelCount());
  wave::DequantizePlane(codes.codes, scratch.plane, w, h, static_cast<std::int32_t>(analysis.levels),
                        codes.scales);
  // The inverse runs in place, so the plane holds coefficients before this call and samples after
  // it. The level count must be the one the codes were made with.
  wave::InverseHaar(scratch.plane, scratch.plane, static_cast<std::int32_t>(w),
                    static_cast<std::int32_t>(h), static_cast<std::int32_t>(w),
                    static_cast<std::int32_t>(h), static_cast<std::int32_t>(analysis.levels));
  const auto& reference = analysis.Reference(channel);
  double sum = 0;
  for (std::size_t i = 0; i < scratch.plane.size(); ++i) {
    const double d = scratch.plane[i] - reference[i];
    sum += d * d;
  }
  return sum;
}

namespace {

// Calls `write` once with the arguments in the file writer's order, so that the memory and path
// writers share one grey and colour rule. The callback needs spelled-out parameter types, since
// `{}` cannot be deduced for an `auto` parameter.
template <typename Write>
void WriteWith(const Encoded& e, Write&& write) {
  const std::uint32_t pixelType = e.channels == 1 ? wave::kPixelTypeGrey : wave::kPixelTypeColour;
  const ChannelCodes& c0 = e.channel[0];
  if (e.channels == 1) {
    // A grey file stores 0 as the widths of the two channels it lacks.
    write(c0.codes, {}, {}, pixelType, c0.scales, {}, {}, c0.bits, 0, 0);
    return;
  }
  const ChannelCodes& c1 = e.channel[1];
  const ChannelCodes& c2 = e.channel[2];
  write(c0.codes, c1.codes, c2.codes, pixelType, c0.scales, c1.scales, c2.scales, c0.bits,
        c1.bits, c2.bits);
}

}  // namespace

std::vector<std::uint8_t> FileImage(const Encoded& e) {
  wave::MemoryStream stream;
  WriteWith(e, [&](wave::ConstCodePlane p0, wave::ConstCodePlane p1, wave::ConstCodePlane p2,
                   std::uint32_t type, wave::ConstScaleTable s0, wave::ConstScaleTable s1,
                   wave::ConstScaleTable s2, int b0, int b1, int b2) {
    wave::WriteWaveStream(stream, p0, p1, p2, e.width, e.height, type, e.levels, s0, s1, s2, b0,
                          b1, b2);
  });
  return stream.bytes();
}

void WriteEncoded(const std::string& path, const Encoded& e) {
  WriteWith(e, [&](wave::ConstCodePlane p0, wave::ConstCodePlane p1, wave::ConstCodePlane p2,
                   std::uint32_t type, wave::ConstScaleTable s0, wave::ConstScaleTable s1,
                   wave::ConstScaleTable s2, int b0, int b1, int b2) {
    wave::WriteWaveFile(path, p0, p1, p2, e.width, e.height, type, e.levels, s0, s1, s2, b0, b1,
                        b2);
  });
}

double DecodedSquaredError(const std::vector<std::uint8_t>& file, const Picture& picture) {
  Scratch scratch;
  return DecodedSquaredError(file, picture, scratch);
}

double DecodedSquaredError(const std::vector<std::uint8_t>& file, const Picture& picture,
                           Scratch& scratch) {
  wave::SpanStream stream(file);
  wave::PixelBuffer& pixels = scratch.pixels;
  wave::WaveHeader header;
  wave::DecodeImageFromStream(stream, pixels, header);
  const std::size_t n = picture.PixelCount();
  // The loops below index the decoded pixels by the picture's own count, so the sizes and the grey
  // or colour kind must agree first.
  if (header.width != picture.width || header.height != picture.height ||
      (picture.channels == 1) != (header.pixelType == wave::kPixelTypeGrey))
    throw std::invalid_argument("DecodedSquaredError: the file is not of this picture");
  double sum = 0;
  if (picture.channels == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(pixels[i]) - picture.planes[0][i];
      sum += d * d;
    }
    return sum;
  }
  // Words 0x00RRGGBB, little-endian: blue, green, red, 0 in memory.
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      // Channel c counts down from the red byte: pixel 5 reads bytes 22, 21 and 20 for planes 0, 1
      // and 2.
      const double d = static_cast<double>(pixels[4 * i + 2 - c]) - picture.planes[c][i];
      sum += d * d;
    }
  return sum;
}

// `samples` must count every term in the sum, so three per pixel for a colour file. An error of
// 100 over 100 samples gives about 48.13 dB, and no error or no samples gives infinity.
double Psnr(double squaredError, std::uint64_t samples) {
  if (squaredError <= 0 || samples == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squaredError);
}

double ComparedPsnr(double squaredError, std::uint64_t samples) {
  // Dividing before the logarithm rounds differently from Psnr, so the two can part in the last
  // digits and should not be merged.
  const double mse = samples ? squaredError / static_cast<double>(samples) : 0.0;
  return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse)
                 : std::numeric_limits<double>::infinity();
}

}  // namespace wave::rate

// Decoding an image held in a caller's stream (a file read into memory, a
// network buffer): the decode road of DecodeImage with ReadWaveStream as its
// reading step. Part of the full library only.

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "decode/pipeline.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace wave {

namespace {

// Hands out the header bytes already taken from `rest`, then `rest` itself,
// so that ReadWaveStream reads the image from its first byte again.
class HeaderThenRest final : public ByteStream {
 public:
  HeaderThenRest(std::span<const std::uint8_t, kWaveHeaderSize> header, ByteStream& rest)
      : header_(header), rest_(rest) {}

  void ReadExactly(std::span<std::uint8_t> out) override {
    const std::size_t fromHeader = std::min(out.size(), header_.size() - used_);
    if (fromHeader != 0) std::memcpy(out.data(), header_.data() + used_, fromHeader);
    used_ += fromHeader;
    if (fromHeader < out.size()) rest_.ReadExactly(out.subspan(fromHeader));
  }
  void WriteExactly(std::span<const std::uint8_t>) override {
    throw StreamError(StreamError::Kind::Write);
  }
  void Rewind() override { throw std::logic_error("HeaderThenRest cannot rewind"); }
  std::optional<std::uint64_t> Remaining() const override {
    const auto rest = rest_.Remaining();
    if (!rest) return std::nullopt;
    return *rest + (header_.size() - used_);
  }

 private:
  std::span<const std::uint8_t, kWaveHeaderSize> header_;
  ByteStream& rest_;
  std::size_t used_ = 0;
};

}  // namespace

void DecodeImageFromStream(ByteStream& stream, PixelBuffer& pixels, WaveHeader& header,
                           const DecodeOptions& options) {
  std::array<std::uint8_t, kWaveHeaderSize> bytes{};
  stream.ReadExactly(bytes);
  header = ParseWaveHeader(bytes);
  decode::StartCoverage(header, options.coverage);
  if (!decode::IsDecodable(header)) return;  // header only, pixels untouched
  decode::CheckPixels(header, options);
  decode::CheckHeader(header);
  // A stream shorter than the image fails at the read that runs short;
  // when the stream knows its length, fail before allocating for counts
  // that it cannot hold.
  if (const auto left = stream.Remaining();
      left && *left < decode::AnnouncedImageBytes(header) - kWaveHeaderSize)
    throw StreamError(StreamError::Kind::Read);
  decode::CheckMemory(header, options, decode::PixelBufferBytes(header));

  HeaderThenRest image(bytes, stream);
  auto readCodes = decode::CountingCoverage(
      [&image](std::uint64_t planeCodes, const std::array<ScaleTable, 3>& scales,
               const file::ChannelReceiver& receive) {
        file::ReadWaveStreamStreams(image, planeCodes, scales, receive);
      },
      options.coverage);
  decode::DecodePixels(header, readCodes, pixels, /*allocate=*/true);
}

}  // namespace wave

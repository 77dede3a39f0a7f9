// ReadWaveStream: the image reader over a caller's ByteStream. Only the
// full library has it.
#include "file/image_reader.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"

namespace wave {

namespace {

// Adapts a caller's ByteStream to the ByteSource that the image reader takes; reading starts
// wherever the stream stands, as nothing here seeks.
class StreamSource final : public file::ByteSource {
 public:
  explicit StreamSource(ByteStream& stream) : stream_(stream) {}
  void Read(std::span<std::uint8_t> out) override { stream_.ReadExactly(out); }
  std::optional<std::uint64_t> Remaining() const override { return stream_.Remaining(); }
  // A short image surfaces as a StreamError of kind Read, just as the library's memory streams
  // report running out of bytes.
  [[noreturn]] void FailShortRead() const override {
    throw StreamError(StreamError::Kind::Read);
  }

 private:
  // Not owned: each StreamSource is a local of one call, so the caller's stream outlives it.
  ByteStream& stream_;
};

}  // namespace

void ReadWaveStream(ByteStream& stream, CodePlane plane0, CodePlane plane1, CodePlane plane2,
                    ScaleTable scale0, ScaleTable scale1, ScaleTable scale2) {
  StreamSource source(stream);
  file::ReadImage(source, plane0, plane1, plane2, scale0, scale1, scale2);
}

void file::ReadWaveStreamStreams(ByteStream& stream, std::uint64_t planeCodes,
                                 const std::array<ScaleTable, 3>& scales,
                                 const ChannelReceiver& receive) {
  StreamSource source(stream);
  ReadImageStreams(source, planeCodes, scales, receive);
}

}  // namespace wave

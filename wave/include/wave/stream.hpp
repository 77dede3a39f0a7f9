// Caller-owned seekable byte streams for the stream forms of the reader and
// writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wave {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Delivers exactly out.size() bytes or throws StreamError(Read).
  virtual void ReadExactly(std::span<std::uint8_t> out) = 0;
  // Stores exactly data.size() bytes or throws StreamError(Write).
  virtual void WriteExactly(std::span<const std::uint8_t> data) = 0;
  // Sets the position to 0.
  virtual void Rewind() = 0;
  // Bytes left to read from the position, when the stream knows it. The
  // reader refuses, before allocating, counts that the rest of the stream
  // cannot back; a stream that does not know is read in pieces instead.
  virtual std::optional<std::uint64_t> Remaining() const { return std::nullopt; }
};

// A stream over a growable byte vector that it owns: writes past the end
// extend it (a gap left by Seek reads as zeros), reads past the end fail and
// move nothing.
class MemoryStream final : public ByteStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void ReadExactly(std::span<std::uint8_t> out) override;
  void WriteExactly(std::span<const std::uint8_t> data) override;
  void Rewind() override { position_ = 0; }
  std::optional<std::uint64_t> Remaining() const override {
    return position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::uint64_t position() const { return position_; }
  void Seek(std::uint64_t position) { position_ = position; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// A stream over a read-only span that the caller keeps alive: no copy.
class SpanStream final : public ByteStream {
 public:
  explicit SpanStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  void ReadExactly(std::span<std::uint8_t> out) override;
  void WriteExactly(std::span<const std::uint8_t> data) override;  // fails unless empty
  void Rewind() override { position_ = 0; }
  std::optional<std::uint64_t> Remaining() const override {
    return bytes_.size() - position_;
  }
  std::uint64_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace wave

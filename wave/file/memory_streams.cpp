// The library's own ByteStreams: over a byte vector it owns, and over a
// caller's read-only span.
#include <algorithm>
#include <new>

#include "wave/errors.hpp"
#include "wave/stream.hpp"

namespace wave {

namespace {

// Reads out.size() bytes at position from bytes, all or nothing.
void ReadAt(std::span<const std::uint8_t> bytes, std::uint64_t& position,
            std::span<std::uint8_t> out) {
  if (position > bytes.size() || out.size() > bytes.size() - position)
    throw StreamError(StreamError::Kind::Read);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), out.size(), out.begin());
  position += out.size();
}

}  // namespace

void MemoryStream::ReadExactly(std::span<std::uint8_t> out) { ReadAt(bytes_, position_, out); }

void MemoryStream::WriteExactly(std::span<const std::uint8_t> data) {
  const std::uint64_t end = position_ + data.size();
  if (end > bytes_.size()) {
    try {
      bytes_.resize(static_cast<std::size_t>(end));  // a gap after a Seek reads as zeros
    } catch (const std::bad_alloc&) {
      throw StreamError(StreamError::Kind::Write);
    } catch (const std::length_error&) {
      throw StreamError(StreamError::Kind::Write);
    }
  }
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = end;
}

void SpanStream::ReadExactly(std::span<std::uint8_t> out) { ReadAt(bytes_, position_, out); }

void SpanStream::WriteExactly(std::span<const std::uint8_t> data) {
  if (!data.empty()) throw StreamError(StreamError::Kind::Write);
}

}  // namespace wave

// Where the image reader takes its bytes from: an image file or a caller's
// ByteStream. The reader core is shared by both forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace wave::file {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Delivers exactly out.size() bytes or throws the source's short-read error.
  virtual void Read(std::span<std::uint8_t> out) = 0;
  // Bytes left, when the source knows it.
  virtual std::optional<std::uint64_t> Remaining() const = 0;
  // Throws what a read that runs short throws.
  [[noreturn]] virtual void FailShortRead() const = 0;
};

}  // namespace wave::file

// Binary PGM (P5) and PPM (P6), 8 or 16 bits per sample.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imageio/image.hpp"

namespace imageio {

namespace {

bool IsSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over the header. The calls must follow the file's order: width, height, maximum value,
// then EndOfHeader, after which position() is the offset of the first sample.
class PnmHeaderParser {
 public:
  explicit PnmHeaderParser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // A decimal number after white space and comments ("#" to the line's end).
  std::uint64_t Number(const char* what) {
    SkipSpaceAndComments();
    if (position_ >= bytes_.size() || bytes_[position_] < '0' || bytes_[position_] > '9')
      throw ImageFormatError(std::string("PNM: missing ") + what);
    std::uint64_t value = 0;
    while (position_ < bytes_.size() && bytes_[position_] >= '0' && bytes_[position_] <= '9') {
      value = value * 10 + (bytes_[position_] - '0');
      // Checked after each digit, so the value before a step is at most 2^32 - 1 and the
      // multiplication cannot overflow 64 bits. 4294967295 passes; 4294967296 is refused at its
      // last digit.
      if (value > 0xFFFFFFFFu) throw ImageFormatError(std::string("PNM: ") + what + " too large");
      ++position_;
    }
    return value;
  }

  // The one white-space byte that ends the header.
  void EndOfHeader() {
    // Exactly one byte is taken, without skipping further: the first sample may itself have the
    // value of a space or of "#". In "P5 2 1 255" plus a newline, the samples start at offset 11.
    if (position_ >= bytes_.size() || !IsSpace(bytes_[position_]))
      throw ImageFormatError("PNM: no white space after the maximum value");
    ++position_;
  }

  std::size_t position() const { return position_; }

 private:
  void SkipSpaceAndComments() {
    while (position_ < bytes_.size()) {
      if (IsSpace(bytes_[position_])) {
        ++position_;
      } else if (bytes_[position_] == '#') {
        // Stops at the line end without taking it; the next turn of the outer loop skips it as
        // white space.
        while (position_ < bytes_.size() && bytes_[position_] != '\n' && bytes_[position_] != '\r')
          ++position_;
      } else {
        break;
      }
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 2;  // after the magic
};

}  // namespace

namespace {

struct PnmLayout {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t channels;
  std::uint64_t maxValue;
  std::size_t dataOffset;  // where the samples start
  // Counts samples, not bytes; SampleBytes gives the factor between them.
  std::uint64_t count;     // samples
};

// The header's figures, checked; `bytes` holds at least the header.
PnmLayout ParsePnmHeader(std::span<const std::uint8_t> bytes, const Limits& limits) {
  // The length is tested first, so the two magic bytes are read only when they exist.
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
    throw ImageFormatError("PNM: not a binary PGM (P5) or PPM (P6) image");
  const std::uint32_t channels = bytes[1] == '5' ? 1 : 3;
  PnmHeaderParser parser(bytes);
  const std::uint64_t width = parser.Number("width");
  const std::uint64_t height = parser.Number("height");
  const std::uint64_t maxValue = parser.Number("maximum value");
  parser.EndOfHeader();
  if (maxValue < 1 || maxValue > 65535)
    throw ImageFormatError("PNM: maximum value " + std::to_string(maxValue) +
                           " is outside 1..65535");
  // Comes before the product of width, height and channels below, which could overflow for sizes
  // without a limit. Number has already kept both sides within 32 bits, so the casts lose nothing.
  CheckSize(width, height, limits, "PNM image");

  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), channels,
          maxValue, parser.position(), width * height * channels};
}

// A maximum of 255 still fits one byte per sample; from 256 on each takes two.
std::uint64_t SampleBytes(const PnmLayout& layout) { return layout.maxValue < 256 ? 1 : 2; }

// The header's figures, checked, and that the samples are all there.
PnmLayout ParsePnm(std::span<const std::uint8_t> bytes, const Limits& limits) {
  const PnmLayout layout = ParsePnmHeader(bytes, limits);
  // EndOfHeader only steps over a byte that exists, so the offset is at most the size and the
  // subtraction cannot wrap. Bytes after the last sample are accepted and ignored.
  const std::uint64_t available = bytes.size() - layout.dataOffset;
  if (layout.count * SampleBytes(layout) > available)
    throw ImageFormatError("PNM: truncated PNM data");
  return layout;
}

// Sets the dimensions only; the two readers supply the samples, one by filling a new buffer and
// the other by handing over the file's.
Image EmptyImage(const PnmLayout& layout) {
  Image image;
  image.width = layout.width;
  image.height = layout.height;
  image.channels = layout.channels;
  return image;
}

}  // namespace

Image ReadPnm(std::span<const std::uint8_t> bytes, const Limits& limits) {
  const PnmLayout layout = ParsePnm(bytes, limits);
  Image image = EmptyImage(layout);
  const std::uint64_t count = layout.count;
  const std::uint64_t maxValue = layout.maxValue;
  image.samples.resize(count);
  const std::uint8_t* in = bytes.data() + layout.dataOffset;
  // With this maximum the scaling below would return every sample unchanged, so a plain copy does.
  if (maxValue == 255) {
    std::memcpy(image.samples.data(), in, count);
    return image;
  }
  // Scale to 0..255 with rounding; a sample above the maximum counts as it.
  const bool wide = maxValue >= 256;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Two-byte samples have the high byte first: 1 then 2 gives 258.
    std::uint64_t v = !wide ? in[i] : (std::uint64_t{in[2 * i]} << 8) | in[2 * i + 1];
    // Without this the scaled value could pass 255 and wrap in the cast.
    if (v > maxValue) v = maxValue;
    // Adding half the divisor rounds to nearest. With a maximum of 100, a sample of 50 gives
    // (12750 + 50) / 100 = 128, and 100 gives 255.
    image.samples[i] = static_cast<std::uint8_t>((v * 255 + maxValue / 2) / maxValue);
  }
  return image;
}

Image ReadPnm(std::vector<std::uint8_t>&& bytes, const Limits& limits) {
  const PnmLayout layout = ParsePnm(bytes, limits);
  // Other maxima need scaling, so they take the copying overload, which parses the header again.
  if (layout.maxValue != 255) return ReadPnm(std::span<const std::uint8_t>(bytes), limits);
  // 8-bit samples are the file's own bytes: they move to the front of the
  // file's buffer, which becomes the image's.
  Image image = EmptyImage(layout);
  const auto count = static_cast<std::size_t>(layout.count);
  // Source and destination overlap as soon as there are more samples than header bytes, which
  // memcpy does not allow.
  std::memmove(bytes.data(), bytes.data() + layout.dataOffset, count);
  // ParsePnm has shown that count bytes follow the header, so this only shrinks the vector and
  // does not reallocate.
  bytes.resize(count);
  image.samples = std::move(bytes);
  return image;
}

// The maximum is fixed at 255, so samples follow as single bytes. A 640 x 480 RGB image gets a
// header of 15 bytes, and its last newline is the one byte that EndOfHeader takes.
std::string PnmHeader(std::uint32_t width, std::uint32_t height, int channels) {
  if (channels != 1 && channels != 3)
    throw ImageFormatError("PNM: only grey and RGB images can be written");
  return std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
         std::to_string(height) + "\n255\n";
}

std::vector<std::uint8_t> WritePnm(const Image& image) {
  const std::string header = PnmHeader(image.width, image.height, image.channels);
  if (image.samples.size() != image.PixelCount() * image.channels)
    throw std::invalid_argument("WritePnm: sample count does not match the image size");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(header.size() + image.samples.size());
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), image.samples.begin(), image.samples.end());
  return bytes;
}

}  // namespace imageio

namespace imageio {

// Gives access by rows to a file whose samples can be used as they lie on disk. An empty result
// means the file does not suit this way of reading, not that it is broken; only a failed open or
// read throws.
std::optional<PnmRows> PnmRows::Open(const std::string& path, const Limits& limits) {
  errno = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError(path, FileError::Op::Open, errno);
  // Takes over the descriptor at once, so that each return or throw below closes it.
  PnmRows rows(path, fd);
  struct stat info {};
  // Reading at offsets and the size check below need a regular file; a pipe, for instance, has
  // neither.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limits.maxFileBytes) return std::nullopt;
  // Only the first 4096 bytes are searched for the header; one with longer comments gives an empty
  // result.
  std::uint8_t head[1 << 12];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) throw FileError(path, FileError::Op::Read, errno);
  const std::span<const std::uint8_t> prefix(head, static_cast<std::size_t>(got));
  // ParsePnmHeader tests this too, but here a file of another format is turned away without the
  // cost of an exception.
  if (prefix.size() < 2 || prefix[0] != 'P' || (prefix[1] != '5' && prefix[1] != '6'))
    return std::nullopt;
  PnmLayout layout;
  try {
    layout = ParsePnmHeader(prefix, limits);
  } catch (const ImageFormatError&) {
    return std::nullopt;  // the whole-file reader reports it (or finds a longer header)
  }
  // With a maximum of 255 the count of samples is also their count in bytes. A 640 x 480 RGB file
  // with a 15-byte header must hold at least 15 + 921600 = 921615 bytes.
  if (layout.maxValue != 255 || layout.dataOffset + layout.count > size) return std::nullopt;
  rows.width_ = layout.width;
  rows.height_ = layout.height;
  rows.channels_ = layout.channels;
  rows.dataOffset_ = layout.dataOffset;
  return rows;
}

PnmRows::PnmRows(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
// Open relies on this when its local object moves into the optional.
PnmRows::PnmRows(PnmRows&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      width_(other.width_),
      height_(other.height_),
      channels_(other.channels_),
      dataOffset_(other.dataOffset_) {}

PnmRows::~PnmRows() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills `out` with count * width * channels bytes. The caller provides that room and keeps first +
// count within the height; neither is checked here. pread takes its own offset and leaves the file
// position alone, so calls do not depend on their order.
void PnmRows::Read(std::uint32_t first, std::uint32_t count, std::uint8_t* out) const {
  const std::uint64_t rowBytes = std::uint64_t{width_} * channels_;
  // With rows of 1920 bytes and a 15-byte header, row 10 starts at 15 + 19200 = 19215.
  std::uint64_t at = dataOffset_ + first * rowBytes;
  std::uint64_t left = count * rowBytes;
  while (left > 0) {
    errno = 0;
    const ssize_t got = ::pread(fd_, out, static_cast<std::size_t>(left), static_cast<off_t>(at));
    if (got < 0) {
      // A signal interrupted the call before any data came, so the same range is asked for again.
      if (errno == EINTR) continue;
      throw FileError(path_, FileError::Op::Read, errno);
    }
    // Zero means the end of the file. Without this test `left` would stay positive and the loop
    // would never end.
    if (got == 0) throw ImageFormatError("PNM: truncated PNM data");  // cut short meanwhile
    // pread may return fewer bytes than asked for, so all three move on by what arrived and the
    // loop asks for the rest.
    out += got;
    at += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace imageio

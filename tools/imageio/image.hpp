// Image files for the zeq tool: PNG, JPEG and binary PGM/PPM read into 8-bit
// grey or RGB pixels, and PNG and PGM/PPM written from them.
//
// Every reader takes untrusted bytes: sizes are checked before anything is
// allocated, and a damaged or hostile file ends in ImageFormatError, never in
// a crash or an unbounded allocation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace imageio {

// An image of 8-bit samples, rows top to bottom, channels interleaved:
// one channel (grey) or three (red, green, blue).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // 1 grey, 3 RGB
  std::vector<std::uint8_t> samples;  // width * height * channels

  std::uint64_t PixelCount() const { return std::uint64_t{width} * height; }
  bool IsGrey() const { return channels == 1; }
};

enum class Format { Png, Jpeg, Pnm };

// A file that could not be opened, read or written. hostError is the
// operating system's error number (errno), or 0 for a short read or write.
class FileError : public std::runtime_error {
 public:
  enum class Op { Open, Read, Write, Close };
  FileError(std::string path, Op op, int hostError);
  const std::string& path() const noexcept { return path_; }
  Op op() const noexcept { return op_; }
  int hostError() const noexcept { return hostError_; }

 private:
  std::string path_;
  Op op_;
  int hostError_;
};

// Bytes that are not an image this library reads, or that it refuses
// (damaged data, sizes beyond the limits). what() says what is wrong.
class ImageFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a reader accepts before it allocates pixel memory.
struct Limits {
  std::uint32_t maxSide = 1u << 20;        // pixels per row or column
  std::uint64_t maxPixels = 1ull << 28;    // width * height
  std::uint64_t maxFileBytes = 1ull << 30; // whole input file
};

// The format that the first bytes announce; throws ImageFormatError when
// they announce none of PNG, JPEG, PGM (P5) or PPM (P6).
Format DetectFormat(std::span<const std::uint8_t> bytes);

// Readers. Grey files give one channel and colour files three; alpha is
// dropped, palettes are expanded, 16-bit and other maximum values are
// scaled to 0..255 with rounding.
Image ReadPng(std::span<const std::uint8_t> bytes, const Limits& limits = {});
Image ReadJpeg(std::span<const std::uint8_t> bytes, const Limits& limits = {});
Image ReadPnm(std::span<const std::uint8_t> bytes, const Limits& limits = {});
// The same, taking over the file's buffer for 8-bit samples (no copy).
Image ReadPnm(std::vector<std::uint8_t>&& bytes, const Limits& limits = {});
// An 8-bit binary PGM or PPM file read a block of rows at a time, so that
// a large image need not be held whole.
class PnmRows {
 public:
  // Opens `path` (FileError when it cannot be); nullopt unless it is a
  // regular file holding an 8-bit binary PGM or PPM (maximum value 255)
  // within the limits, with its header in the first 4 KiB and all its
  // samples there. Other files, faulty ones included, are LoadImage's.
  static std::optional<PnmRows> Open(const std::string& path, const Limits& limits = {});
  PnmRows(PnmRows&& other) noexcept;
  PnmRows& operator=(PnmRows&&) = delete;
  ~PnmRows();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t channels() const { return channels_; }
  // Rows first .. first + count - 1 to `out`: FileError when the read
  // fails, ImageFormatError when the file was cut short since it was opened.
  void Read(std::uint32_t first, std::uint32_t count, std::uint8_t* out) const;

 private:
  PnmRows(std::string path, int fd);
  std::string path_;
  int fd_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t channels_ = 0;
  std::uint64_t dataOffset_ = 0;
};

// Any of the three, by content.
Image ReadImage(std::span<const std::uint8_t> bytes, const Limits& limits = {});

// Writers: grey images as 8-bit grey PNG or PGM (P5), RGB images as 8-bit
// RGB PNG or PPM (P6).
std::vector<std::uint8_t> WritePng(const Image& image);
std::vector<std::uint8_t> WritePnm(const Image& image);
// The header WritePnm puts before the samples, for writers that write the
// rows themselves.
std::string PnmHeader(std::uint32_t width, std::uint32_t height, int channels);

// Whole files. ReadFileBytes refuses files above maxBytes (ImageFormatError).
std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::uint64_t maxBytes);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// A file written piece by piece (created, or emptied when it exists).
// Failures are FileError; Close reports a failed final flush.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  void Write(std::span<const std::uint8_t> bytes);
  void Close();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// A PNG (8-bit grey or RGB) written row by row, top to bottom, to an output
// file or any other output, so that no image or PNG is held whole (WritePng
// is this writer into a vector).
// The header goes out on construction; Finish after the last row.
class PngRowWriter {
 public:
  // Where the PNG's bytes go, as libpng makes them.
  using Output = std::function<void(std::span<const std::uint8_t> bytes)>;

  PngRowWriter(OutputFile& file, std::uint32_t width, std::uint32_t height,
               std::uint32_t channels);
  PngRowWriter(Output write, std::uint32_t width, std::uint32_t height, std::uint32_t channels);
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;
  // width x channels bytes.
  void WriteRow(std::span<const std::uint8_t> row);
  void Finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

Image LoadImage(const std::string& path, const Limits& limits = {});
void SaveImage(const std::string& path, const Image& image, Format format);

// Colour to grey with the luminance weights 0.3, 0.59 and 0.11, rounded to
// the nearest sample (an exact half to even). A grey image is returned as is.
Image ToGrey(const Image& image);

// Throws ImageFormatError unless width x height x channels fits the limits
// and the image is not empty.
void CheckSize(std::uint64_t width, std::uint64_t height, const Limits& limits,
               const char* what);

}  // namespace imageio

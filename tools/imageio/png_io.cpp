// PNG through libpng. libpng reports errors by longjmp: each reader and
// writer keeps every object with a destructor outside the function that calls
// setjmp, so a jump back skips nothing that needs cleaning up.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "imageio/image.hpp"

namespace imageio {

namespace {

// Ancillary chunks (text, ICC profiles) may not make libpng allocate more.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// The largest expansion of deflate: 258 bytes from 2 bits at best.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// OnPngError fills this just before it jumps; it outlives the jump because it belongs to the
// reader or writer, not to the function that is left.
struct PngErrorState {
  char message[200] = {};
  bool outOfMemory = false;
};

// libpng requires that its error handler does not return. The text is copied first, cut to 199
// characters if longer, because it may lie in a stack frame that the jump discards.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}  // the tool does not print for libraries

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

void ReadFromSpan(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // The position never passes the end, so the subtraction cannot wrap. Adding count to the
  // position instead could overflow for a huge count. The jump leaves before the copy, so nothing
  // is read beyond the span.
  if (count > source->bytes.size() - source->position) png_error(png, "truncated PNG data");
  std::memcpy(out, source->bytes.data() + source->position, count);
  source->position += count;
}

// Holds the libpng structs and the image as members, so that a jump back into Run leaves them
// intact for the destructor. One object serves one Read, which moves the image out. It cannot be
// copied: libpng keeps the address of errors_, and two owners would destroy the same structs.
class PngReader {
 public:
  PngReader(std::span<const std::uint8_t> bytes, const Limits& limits)
      : source_{bytes}, limits_(limits) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, OnPngError, OnPngWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) {
      // A destructor does not run for an object whose constructor throws, so the half-made structs
      // are released here.
      png_destroy_read_struct(png_ ? &png_ : nullptr, nullptr, nullptr);
      throw std::bad_alloc();
    }
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  Image Read() {
    if (!Run()) throw ImageFormatError(std::string("PNG: ") + errors_.message);
    return std::move(image_);
  }

 private:
  // Returns false when libpng reported an error; C++ exceptions (size
  // checks, bad_alloc) leave normally since no libpng frame is active then.
  bool Run() {
    // Every libpng error raised further down lands here a second time with a nonzero value. After
    // that only members are used, since locals changed after setjmp would be indeterminate.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &source_, ReadFromSpan);
    // The sizes are judged by CheckSize below, with the caller's limits.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png_, kMaxChunkBytes);
    png_read_info(png_, info_);

    // These four values describe the file as stored. They are read before the conversions below
    // are requested, which depend on them.
    const png_uint_32 width = png_get_image_width(png_, info_);
    const png_uint_32 height = png_get_image_height(png_, info_);
    const int colourType = png_get_color_type(png_, info_);
    const int bitDepth = png_get_bit_depth(png_, info_);
    CheckSize(width, height, limits_, "PNG image");
    // Deflate expands at most about 1032 to 1, so the file must hold enough
    // data for the rows it announces; refuse before allocating them.
    const std::uint64_t filteredBytes =
        (std::uint64_t{png_get_rowbytes(png_, info_)} + 1) * height;
    // Each row has one filter byte in front, hence the + 1 above. A 1000 x 1000 RGB image with
    // 8-bit samples needs 3001 * 1000 = 3,001,000 bytes after inflation, so a file of 2906 bytes
    // is refused and one of 2907 goes on. The 1024 is slack for tiny images.
    if (filteredBytes > kMaxDeflateRatio * source_.bytes.size() + 1024)
      throw ImageFormatError("PNG: the file is too short for the " + std::to_string(width) +
                             " x " + std::to_string(height) + " pixels it announces");

    // The conversions aim at 8-bit grey or RGB without alpha. They only register work for libpng;
    // png_read_update_info below puts them into effect, so all of them, with the interlace
    // handling, must come before it.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (bitDepth == 16) png_set_scale_16(png_);
    if (colourType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png_);
    // The count is 7 for an interlaced image and 1 otherwise.
    const int passes = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);

    // The palette type carries the colour bit as well, so a palette image counts as 3 channels
    // here.
    const std::uint32_t channels = (colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    // The rows are written straight into the sample buffer at steps of width * channels. A longer
    // row from libpng would run over the next one and, at the last, over the buffer's end, so any
    // other length stops here, through the setjmp above.
    if (png_get_rowbytes(png_, info_) != std::uint64_t{width} * channels)
      png_error(png_, "unexpected row layout after conversion");

    image_.width = width;
    image_.height = height;
    image_.channels = channels;
    image_.samples.resize(std::uint64_t{width} * height * channels);
    const std::size_t rowBytes = std::size_t{width} * channels;
    // Each pass goes over all rows and adds its pixels to what earlier passes left there, so the
    // same buffer must serve every pass.
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png_, image_.samples.data() + y * rowBytes, nullptr);
    return true;
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngErrorState errors_;
  PngSource source_;
  Limits limits_;
  Image image_;
};

// Given a null flush function, libpng may fall back to its own, which treats the io pointer as a
// FILE. Here that pointer is a State, so an empty function is passed.
void FlushNothing(png_structp) {}

}  // namespace

// libpng keeps pointers to this object and to its `errors`, so it lives on the heap, where its
// address stays fixed.
struct PngRowWriter::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorState errors;
  Output write;
  // What `write` threw, thrown again once libpng has jumped back.
  std::exception_ptr failure;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::uint32_t rows = 0;
};

namespace {

// An exception must not travel through libpng's C frames. It is stored here, libpng is left by its
// own error path, and RowStepOrThrow throws it again on the C++ side.
void WriteToOutput(png_structp png, png_bytep data, png_size_t count) {
  auto* state = static_cast<PngRowWriter::State*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    state->write({data, count});
  } catch (...) {
    state->failure = std::current_exception();
    failed = true;
  }
  // Raised after the catch block has ended: a jump out of the handler would skip the end of the
  // exception's handling.
  if (failed) png_error(png, "the output could not be written");
}

enum class RowStep { Start, Row, Finish };

// One libpng step; false when libpng reported an error. The only function
// that calls setjmp holds nothing with a destructor.
bool RunRowStep(PngRowWriter::State& state, RowStep step, const std::uint8_t* row) {
  // The jump target is valid only while this function is active, so it is set anew for each step.
  if (setjmp(png_jmpbuf(state.png))) return false;
  switch (step) {
    case RowStep::Start:
      png_set_write_fn(state.png, &state, WriteToOutput, FlushNothing);
      png_set_IHDR(state.png, state.info, state.width, state.height, 8,
                   state.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                   PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(state.png, state.info);
      break;
    case RowStep::Row:
      png_write_row(state.png, row);
      break;
    case RowStep::Finish:
      // Writes out what the compressor still holds and the end chunk; the null info means no
      // further metadata.
      png_write_end(state.png, nullptr);
      break;
  }
  return true;
}

void RowStepOrThrow(PngRowWriter::State& state, RowStep step, const std::uint8_t* row) {
  if (RunRowStep(state, step, row)) return;
  // The stored exception comes first, because in that case libpng's message is only the generic
  // one from WriteToOutput.
  if (state.failure) std::rethrow_exception(state.failure);
  if (state.errors.outOfMemory) throw std::bad_alloc();
  throw ImageFormatError(std::string("PNG: ") + state.errors.message);
}

}  // namespace

// The lambda keeps a reference to the file, so the file must outlive the writer.
PngRowWriter::PngRowWriter(OutputFile& file, std::uint32_t width, std::uint32_t height,
                           std::uint32_t channels)
    : PngRowWriter([&file](std::span<const std::uint8_t> bytes) { file.Write(bytes); }, width,
                   height, channels) {}

PngRowWriter::PngRowWriter(Output write, std::uint32_t width, std::uint32_t height,
                           std::uint32_t channels)
    : state_(std::make_unique<State>()) {
  if (channels != 1 && channels != 3)
    throw ImageFormatError("PNG: only grey and RGB images can be written");
  if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX)
    throw ImageFormatError("PNG: cannot write an image of " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels");
  State& s = *state_;
  s.width = width;
  s.height = height;
  s.channels = channels;
  s.write = std::move(write);
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.errors, OnPngError, OnPngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    png_destroy_write_struct(s.png ? &s.png : nullptr, nullptr);
    throw std::bad_alloc();
  }
  // The signature and header are written now, so `write` is already called before the constructor
  // returns.
  RowStepOrThrow(s, RowStep::Start, nullptr);
}

// Writes nothing: a writer destroyed without Finish leaves an incomplete PNG behind.
PngRowWriter::~PngRowWriter() { png_destroy_write_struct(&state_->png, &state_->info); }

void PngRowWriter::WriteRow(std::span<const std::uint8_t> row) {
  State& s = *state_;
  // libpng gets only a pointer and reads width * channels bytes from it, so the length must be
  // right: 300 for an RGB row of 100 pixels.
  if (row.size() != std::size_t{s.width} * s.channels || s.rows == s.height)
    throw std::invalid_argument("PngRowWriter: a row of the wrong size, or one too many");
  RowStepOrThrow(s, RowStep::Row, row.data());
  // Counted only after the step succeeded, so Finish compares the height with rows libpng has
  // accepted.
  ++s.rows;
}

void PngRowWriter::Finish() {
  State& s = *state_;
  if (s.rows != s.height) throw std::invalid_argument("PngRowWriter: rows missing");
  RowStepOrThrow(s, RowStep::Finish, nullptr);
}

Image ReadPng(std::span<const std::uint8_t> bytes, const Limits& limits) {
  PngReader reader(bytes, limits);
  return reader.Read();
}

std::vector<std::uint8_t> WritePng(const Image& image) {
  std::vector<std::uint8_t> bytes;
  const PngRowWriter::Output append = [&bytes](std::span<const std::uint8_t> data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
  };
  // Declared after `bytes` and `append`, so it is destroyed before the buffer it appends to. The
  // header is in `bytes` by the time the sample count is checked; a throw there discards both.
  PngRowWriter rows(append, image.width, image.height, image.channels);
  if (image.samples.size() != image.PixelCount() * image.channels)
    throw std::invalid_argument("WritePng: sample count does not match the image size");
  const std::size_t rowBytes = std::size_t{image.width} * image.channels;
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows.WriteRow(std::span(image.samples).subspan(y * rowBytes, rowBytes));
  rows.Finish();
  return bytes;
}

}  // namespace imageio

// Encode: the one entry point of the encoder with rate control. It checks
// the settings, then takes the explicit road (the plain encode road of
// EncodeImage) or the search for the target, and writes the file where the
// caller asked.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/numeric.hpp"
#include "encode/encode_steps.hpp"
#include "encode/optimise/optimise_file.hpp"
#include "file/image_writer.hpp"
#include "rate/encode_check.hpp"
#include "rate/measure.hpp"
#include "rate/search.hpp"
#include "wave/decode.hpp"
#include "wave/encode.hpp"
#include "wave/stream.hpp"

namespace wave {

namespace {

// Reports progress to the caller's callback, never falling back.
class Progress {
 public:
  // Only a reference is kept, so the callback must outlive this object.
  explicit Progress(const std::function<void(double)>& callback) : callback_(callback) {}
  void Report(double done) {
    // A value below the last one is dropped, while an equal one is passed on, which lets the
    // initial 0 through.
    if (!callback_ || done < last_) return;
    last_ = done;
    callback_(done);
  }

 private:
  const std::function<void(double)>& callback_;
  double last_ = 0;
};

// Squared differences of 8-bit samples, summed exactly, and the PSNR that
// zeq compare gives for them.
class SampleErrors {
 public:
  explicit SampleErrors(const rate::EncodeShape& shape) : shape_(shape) {}
  // A decoded row (bytes, or words 0x00RRGGBB) against the source's row (grey
  // bytes, or R, G, B bytes).
  void AddRow(const std::uint8_t* decoded, const std::uint8_t* source) {
    if (shape_.channels == 1) {
      for (std::uint32_t x = 0; x < shape_.width; ++x) Add(decoded[x], source[x]);
      return;
    }
    // On a little-endian machine the word 0x00RRGGBB lies in memory as B, G, R, 0. Byte 2 - c
    // therefore picks R, G, B for c = 0, 1, 2, matching the order of the source.
    for (std::uint32_t x = 0; x < shape_.width; ++x)
      for (int c = 0; c < 3; ++c) Add(decoded[4 * x + 2 - c], source[3 * x + c]);
  }
  double Psnr() const { return rate::ComparedPsnr(static_cast<double>(sum_), Samples()); }

 private:
  // A difference of at most 255 squares to at most 65025, which fits an int; only the sum needs 64
  // bits.
  void Add(int a, int b) { sum_ += static_cast<std::uint64_t>((a - b) * (a - b)); }
  std::uint64_t Samples() const {
    // Widened before multiplying, as the product of the 32-bit sizes could wrap.
    return std::uint64_t{shape_.width} * shape_.height * shape_.channels;
  }
  rate::EncodeShape shape_;
  std::uint64_t sum_ = 0;
};

// The input's rows one at a time: from the caller's pixels, or asked of its
// source a block at a time.
class InputRows {
 public:
  InputRows(const EncodeInput& image, const rate::EncodeShape& shape)
      : image_(image), rowBytes_(std::size_t{shape.width} * shape.channels) {
    if (image.rows) {
      // A block takes about 256 KiB, but at least one row and at most the image. Colour rows of
      // 1000 pixels are 3000 bytes, giving 262144 / 3000 = 87 rows. Width and height must not be
      // 0: one is part of the divisor, the other the upper clamp limit.
      blockRows_ = static_cast<std::uint32_t>(
          std::clamp<std::size_t>((std::size_t{1} << 18) / rowBytes_, 1, shape.height));
      block_.resize(blockRows_ * rowBytes_);
    }
  }
  // For sourced input the pointer leads into the shared block and is good only until a call for a
  // row outside it. Callers use each row before asking for the next.
  const std::uint8_t* Row(std::uint32_t y) {
    if (!image_.rows) return image_.pixels.data() + y * rowBytes_;
    // count_ starts at 0, so the first call fetches a block whatever row it asks for.
    if (y < first_ || y >= first_ + count_) {
      // The block starts at the requested row, so reading downwards asks the source for each row
      // once, while going back fetches again.
      first_ = y;
      // The last block is cut short so that the source is not asked for rows past the image.
      count_ = std::min(blockRows_, image_.height - y);
      image_.rows(first_, count_, block_.data());
    }
    return block_.data() + (y - first_) * rowBytes_;
  }

 private:
  const EncodeInput& image_;
  std::size_t rowBytes_;
  std::uint32_t blockRows_ = 0;
  std::vector<std::uint8_t> block_;
  std::uint32_t first_ = 0, count_ = 0;
};

// The PSNR of a written file's decode against the input.
double WrittenPsnr(const EncodeInput& image, const rate::EncodeShape& shape,
                   const EncodeOutput& output) {
  // Reads the output back from wherever it was written and sums its errors against the input row
  // by row. A sourced input is asked for its rows a second time here, so its callback must be able
  // to start again from row 0.
  SampleErrors errors(shape);
  InputRows source(image, shape);
  if (output.stream || output.bytes) {
    PixelBuffer pixels;
    WaveHeader header;
    if (output.stream) {
      // Writing leaves the stream past its start, and decoding has to begin at the first byte.
      output.stream->Rewind();
      DecodeImageFromStream(*output.stream, pixels, header);
    } else {
      SpanStream stream(*output.bytes);
      DecodeImageFromStream(stream, pixels, header);
    }
    // Decoded grey takes one byte a pixel and colour a four-byte word, unlike the three bytes of
    // the input.
    const std::size_t rowBytes = std::size_t{shape.width} * (shape.channels == 1 ? 1 : 4);
    for (std::uint32_t y = 0; y < shape.height; ++y)
      errors.AddRow(pixels.data() + y * rowBytes, source.Row(y));
    return errors.Psnr();
  }
  // A named file is decoded by rows, so the decoded image need not be held whole as it is above.
  DecodeImageRows(output.fileName,
                  [&](const WaveHeader&, std::uint32_t y, std::span<const std::uint8_t> row) {
                    errors.AddRow(row.data(), source.Row(y));
                  });
  return errors.Psnr();
}

// Encodes straight to the caller's file or stream at the checked settings, with no search. The
// PSNR is left unset, and Encode measures it afterwards if asked.
EncodeResult EncodeExplicit(const EncodeInput& image, const rate::CheckedSettings& checked,
                            const EncodeOutput& output) {
  const rate::EncodeShape& shape = checked.shape;
  MemoryStream memory;
  encode::Destination destination{output.fileName, output.stream};
  // The encoder writes to a file or a stream, so a byte vector is served through a memory stream.
  if (output.bytes) destination.stream = &memory;
  EncodeResult result;
  result.levels = checked.levels;
  result.bits = checked.bits;
  result.threshold = checked.threshold;
  const auto run = [&](const encode::Destination& to) {
    return image.rows ? encode::EncodeSourced(to, image.rows, shape.width, shape.height,
                                              image.pixelType, checked.levels, checked.bits,
                                              checked.threshold)
                      : encode::EncodeHeld(to, image.pixels, shape.width, shape.height,
                                           image.pixelType, checked.levels, checked.bits,
                                           checked.threshold);
  };
  result.size = run(destination);
  // Assigned only after the encoder has returned, so an exception from it leaves the caller's
  // vector as it was.
  if (output.bytes) *output.bytes = memory.bytes();
  return result;
}

// The pixels as the search's picture: one plane per channel.
rate::Picture PictureOf(const EncodeInput& image, const rate::EncodeShape& shape) {
  // Held pixels are split into planes directly; sourced ones are gathered through InputRows, which
  // keeps just one interleaved block beside the planes.
  if (!image.rows)
    return rate::PictureFromSamples(shape.width, shape.height, shape.channels, image.pixels);
  rate::Picture picture;
  picture.width = shape.width;
  picture.height = shape.height;
  picture.channels = shape.channels;
  for (std::uint32_t c = 0; c < shape.channels; ++c) picture.planes[c].resize(picture.PixelCount());
  InputRows rows(image, shape);
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const std::uint8_t* row = rows.Row(y);
    const std::size_t at = std::size_t{y} * shape.width;
    for (std::uint32_t x = 0; x < shape.width; ++x)
      for (std::uint32_t c = 0; c < shape.channels; ++c)
        picture.planes[c][at + x] = row[std::size_t{x} * shape.channels + c];
  }
  return picture;
}

// If several outputs are set, the byte vector comes first, then the stream, then the file name.
void WriteBytes(const std::vector<std::uint8_t>& file, const EncodeOutput& output) {
  if (output.bytes) {
    *output.bytes = file;
  } else if (output.stream) {
    // Rewound so that the file begins at the start of the stream, where WrittenPsnr also looks for
    // it.
    output.stream->Rewind();
    output.stream->WriteExactly(file);
  } else {
    file::WriteWholeFile(output.fileName, file);
  }
}

// The largest squared error (of 8-bit samples) whose PSNR still reaches
// `psnr` as ComparedPsnr measures it.
std::uint64_t LargestErrorReaching(double psnr, std::uint64_t samples) {
  // Solves PSNR = 10 log10(255^2 * samples / error) for the error. At 40 dB and 1,000,000 samples
  // this is 65025 * 1,000,000 / 10,000 = 6,502,500.
  const double bound = 255.0 * 255.0 * static_cast<double>(samples) / std::pow(10.0, psnr / 10.0);
  // Rounding in pow and the division can put this estimate slightly off. The two loops settle it
  // with ComparedPsnr itself, first down to an error that reaches the target, then up while the
  // next one still does.
  auto error = static_cast<std::uint64_t>(std::max(0.0, std::floor(bound)));
  while (error > 0 && rate::ComparedPsnr(static_cast<double>(error), samples) < psnr) --error;
  while (rate::ComparedPsnr(static_cast<double>(error + 1), samples) >= psnr) ++error;
  return error;
}

// The decode-aware search over the codes of the searched file, at the
// settings' effort and for their target; keeps the better file.
void Optimise(const EncodeInput& image, const EncodeSettings& settings,
              const rate::CheckedSettings& checked, const rate::Picture& picture,
              rate::Result& searched) {
  const std::size_t n = picture.PixelCount();
  std::vector<std::uint8_t> gathered;
  std::span<const std::uint8_t> pixels = image.pixels;
  // Sourced input has no pixel array to pass on, so the planes are interleaved again. `pixels`
  // then views `gathered`, which is declared outside this block to stay alive for the optimiser.
  if (image.rows) {
    gathered.resize(n * picture.channels);
    for (std::size_t i = 0; i < n; ++i)
      for (std::uint32_t c = 0; c < picture.channels; ++c)
        gathered[i * picture.channels + c] = picture.planes[c][i];
    pixels = gathered;
  }
  optimise::FileTarget target;
  // The slope found by the search sets the trade between bytes and error. A size or PSNR target
  // adds a hard limit below; a quality target has the slope alone.
  target.lambda = searched.slope;
  switch (settings.target) {
    case EncodeTarget::Size:
    case EncodeTarget::BitsPerPixel:
      target.maxBytes = checked.size;
      break;
    case EncodeTarget::Psnr:
      target.maxSquaredError =
          LargestErrorReaching(settings.psnr, std::uint64_t{n} * picture.channels);
      break;
    default:
      break;
  }
  const optimise::OptimisedFile better =
      optimise::OptimiseFile(pixels, searched.file, settings.effort, target);
  // Without a change the searched file and its error stay as they are.
  if (!better.changed) return;
  searched.file = better.bytes;
  // Updated together with the file, because the reported PSNR is computed from this error. Levels,
  // bits and slope remain those of the search.
  searched.squaredError = static_cast<double>(better.squaredError);
}

EncodeResult EncodeSearched(const EncodeInput& image, const EncodeSettings& settings,
                            const rate::CheckedSettings& checked, const EncodeOutput& output,
                            Progress& progress) {
  const rate::EncodeShape& shape = checked.shape;
  rate::Constraints constraints;
  constraints.levels = settings.levels;
  if (!settings.bits.empty())
    constraints.bits.assign(checked.bits.begin(), checked.bits.begin() + shape.channels);
  constraints.memoryLimit = checked.memoryLimit;
  constraints.threads = settings.threads;
  constraints.decode = settings.measurePsnr;
  // Maps the search's 0 to 1 onto 0.05 to 0.95, leaving room for gathering the picture before it
  // and writing the file after it.
  constraints.progress = [&](double done) { progress.Report(0.05 + 0.9 * done); };
  // Carries the sizes without planes, so that the memory check can run before the pixels are
  // gathered.
  rate::Picture shapeOnly;
  shapeOnly.width = shape.width;
  shapeOnly.height = shape.height;
  shapeOnly.channels = shape.channels;
  const rate::SearchKind kind =
      settings.target == EncodeTarget::Psnr ? rate::SearchKind::Psnr
      : settings.target == EncodeTarget::Size || settings.target == EncodeTarget::BitsPerPixel
          ? rate::SearchKind::Size
          : rate::SearchKind::Quality;
  // Tested for a single candidate set at the requested thread count, ahead of the large
  // allocations, so a limit that is too low fails before the output is touched.
  if (const std::uint64_t needed = rate::SearchMemory(shapeOnly, 1, settings.threads, kind);
      needed > constraints.memoryLimit)
    throw OutOfMemoryError("rate control needs about " + std::to_string(needed >> 20) +
                           " MiB for this image, more than the " +
                           std::to_string(constraints.memoryLimit >> 20) + " MiB it may take");
  if (settings.effort > 0) {
    // The added width x height x channels is the size of the interleaved copy that Optimise makes
    // for sourced input; it is counted for held pixels too.
    const std::uint64_t needed = optimise::OptimiseFileMemory(shape.width, shape.height,
                                                              shape.channels, settings.effort) +
                                 std::uint64_t{shape.width} * shape.height * shape.channels;
    if (needed > constraints.memoryLimit)
      throw OutOfMemoryError("effort " + std::to_string(settings.effort) + " needs about " +
                             std::to_string(needed >> 20) + " MiB for this image, more than the " +
                             std::to_string(constraints.memoryLimit >> 20) + " MiB it may take");
  }
  const rate::Picture picture = PictureOf(image, shape);
  progress.Report(0.05);
  // The numeric model's precision on this thread (the search's other
  // threads start with it where the system has threads).
  numeric::ScopedExtendedPrecision precision;

  rate::Result searched;
  switch (settings.target) {
    case EncodeTarget::Size:
    case EncodeTarget::BitsPerPixel:
      searched = rate::EncodeToSize(picture, checked.size, constraints);
      break;
    case EncodeTarget::Psnr:
      searched = rate::EncodeToPsnr(picture, settings.psnr, constraints);
      break;
    default:
      searched = rate::EncodeAtQuality(picture, settings.quality, constraints);
      break;
  }
  // Runs after the search, since it needs both the finished file and its slope.
  if (settings.effort > 0) {
    progress.Report(0.5);
    Optimise(image, settings, checked, picture, searched);
  }
  progress.Report(0.95);
  WriteBytes(searched.file, output);

  EncodeResult result;
  result.size = searched.file.size();
  // The search already knows its squared error, so setting the PSNR here spares Encode a decode of
  // the written file.
  if (settings.measurePsnr)
    result.psnr = rate::ComparedPsnr(searched.squaredError,
                                     std::uint64_t{picture.PixelCount()} * picture.channels);
  result.levels = searched.levels;
  for (std::size_t c = 0; c < searched.bits.size(); ++c) result.bits[c] = searched.bits[c];
  result.slope = searched.slope;
  return result;
}

}  // namespace

// A level count of L means L + 1 halvings, so even level 0 needs two pixels each way; -1 says that
// no step is possible.
int DeepestLevels(std::uint32_t width, std::uint32_t height) {
  if (width < 2 || height < 2) return -1;
  int levels = 0;
  // Another level is allowed while both sides are still at least 2 before its halving. For 100 x
  // 60, a shift of 4 leaves 6 x 3 and a shift of 5 leaves 3 x 1, so the answer is 4 unless the
  // decoder's limit is lower.
  while (levels < static_cast<int>(kMaxDecoderLevels) && (width >> (levels + 1)) >= 2 &&
         (height >> (levels + 1)) >= 2)
    ++levels;
  return levels;
}

EncodeResult Encode(const EncodeInput& image, const EncodeSettings& settings,
                    const EncodeOutput& output) {
  // Checked before anything is encoded or written; both roads then work from the checked values.
  const rate::CheckedSettings checked = rate::CheckEncode(image, settings, output);
  Progress progress(settings.progress);
  progress.Report(0);
  EncodeResult result = settings.target == EncodeTarget::Explicit
                            ? EncodeExplicit(image, checked, output)
                            : EncodeSearched(image, settings, checked, output, progress);
  // Only the explicit road arrives here without a PSNR. It must wait until the output is complete,
  // as it decodes what was written.
  if (settings.measurePsnr && !result.psnr) result.psnr = WrittenPsnr(image, checked.shape, output);
  progress.Report(1);
  return result;
}

}  // namespace wave

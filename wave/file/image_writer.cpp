// The image writer: codes each channel, packs it in place and stores the
// file in the order drawn in layout.hpp. A colour image's header is written
// first with the channel-0 counts and zeros, and again at the end with all
// six counts, so the image must start at position 0 of its file or stream.
#include <limits>
#include <stdexcept>

#include "file/image_writer.hpp"

#include "file/buffers.hpp"
#include "file/code_writer.hpp"
#include "file/contract.hpp"
#include "file/file_handle.hpp"
#include "file/layout.hpp"
#include "file/little_endian.hpp"
#include "wave/coding.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"

namespace wave {

namespace {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::span<const std::uint8_t> data) = 0;
  virtual void Rewind() = 0;
};

class FileSink final : public ByteSink {
 public:
  explicit FileSink(file::FileHandle& file) : file_(file) {}
  void Write(std::span<const std::uint8_t> data) override { file_.Write(data); }
  void Rewind() override { file_.Rewind(); }

 private:
  file::FileHandle& file_;
};

class StreamSink final : public ByteSink {
 public:
  explicit StreamSink(ByteStream& stream) : stream_(stream) {}
  void Write(std::span<const std::uint8_t> data) override { stream_.WriteExactly(data); }
  void Rewind() override { stream_.Rewind(); }

 private:
  ByteStream& stream_;
};

struct ImageArgs {
  file::CodedImage image;
  // How many codes each channel's source holds.
  std::array<std::uint64_t, 3> planeSizes;
};

// Everything that can be checked or allocated is done on construction,
// before the file is created or the first byte written.
class ImageWriter {
 public:
  ImageWriter(const ImageArgs& full, const file::ChannelSource& source, const char* op)
      : args_(full.image), source_(source) {
    const file::CodedImage& args = args_;
    header_.magic = {layout::kMagicText[0], layout::kMagicText[1], layout::kMagicText[2]};
    header_.width = static_cast<std::uint16_t>(args.width);
    header_.height = static_cast<std::uint16_t>(args.height);
    header_.pixelType = static_cast<std::uint8_t>(args.pixelType);
    header_.levels = static_cast<std::uint8_t>(args.levels);
    for (std::size_t c = 0; c < 3; ++c)
      header_.valueBits[c] = static_cast<std::uint8_t>(args.bits[c]);

    if (args.pixelType == kPixelTypeGrey) {
      channels_ = 1;
    } else if (args.pixelType == kPixelTypeColour) {
      channels_ = 3;
    } else {
      return;  // nothing will be written
    }
    codeCount_ = static_cast<std::uint64_t>(args.width) * args.height;
    contract::Require(codeCount_ <= std::numeric_limits<std::uint32_t>::max(), op,
                      "more codes than a 32-bit count can hold");
    for (int c = 0; c < channels_; ++c) {
      // A bit width outside 1..8 would pack beyond the working arrays.
      contract::Require(contract::ValidBits(args.bits[c]), op, "bit widths must be 1..8");
      contract::Require(codeCount_ <= full.planeSizes[c], op,
                        "plane smaller than width x height");
      contract::Require(static_cast<std::uint64_t>(args.levels) + 2 <= args.scales[c].size(), op,
                        "scale table smaller than levels + 2");
    }
  }

  void WriteTo(ByteSink& sink) {
    if (channels_ == 0) return;
    CodeChannel(0);
    sink.Write(SerializeWaveHeader(header_));
    for (int c = 0; c < channels_; ++c) WriteScaleTable(sink, args_.scales[c]);
    WritePacked(sink);
    if (channels_ == 1) return;
    for (int c = 1; c < 3; ++c) {
      CodeChannel(c);
      WritePacked(sink);
    }
    sink.Rewind();
    sink.Write(SerializeWaveHeader(header_));
  }

 private:
  // Takes channel c and packs its symbols and values in place.
  void CodeChannel(int c) {
    const file::CodedChannel coded = source_(c);
    symbols_ = coded.symbols;
    values_ = coded.values;
    symbolBytes_ = PackSymbols(symbols_, coded.symbolCount);
    valueBytes_ = PackValues(values_, coded.valueCount, args_.bits[c]);
    header_.symbolCount[c] = coded.symbolCount;
    header_.valueCount[c] = coded.valueCount;
  }

  void WritePacked(ByteSink& sink) {
    sink.Write(std::span(symbols_).first(static_cast<std::size_t>(symbolBytes_)));
    sink.Write(std::span(values_).first(static_cast<std::size_t>(valueBytes_)));
  }

  void WriteScaleTable(ByteSink& sink, ConstScaleTable table) {
    // The table is written with levels + 2 entries of the full levels value.
    const std::uint64_t entries = static_cast<std::uint64_t>(args_.levels) + 2;
    file::Bytes bytes = file::AllocateBytes(entries * 8);
    le::StoreDoubles(table, bytes, static_cast<std::size_t>(entries));
    sink.Write(bytes);
  }

  file::CodedImage args_;
  const file::ChannelSource& source_;
  WaveHeader header_;
  int channels_ = 0;
  std::uint64_t codeCount_ = 0;
  std::span<std::uint8_t> symbols_;
  std::span<std::uint8_t> values_;
  std::uint64_t symbolBytes_ = 0;
  std::uint64_t valueBytes_ = 0;
};

// The plain writers' channels: each plane coded into one pair of working
// arrays (a plane of N codes never gives more than N symbols or N values),
// allocated before the file is created.
class PlaneSource {
 public:
  PlaneSource(const std::array<ConstCodePlane, 3>& planes, const file::CodedImage& image)
      : planes_(planes), image_(image) {}
  // After the writer's checks; an image of no known pixel type writes
  // nothing and needs none.
  void Allocate() {
    if (image_.pixelType != kPixelTypeGrey && image_.pixelType != kPixelTypeColour) return;
    const std::uint64_t n = std::uint64_t{image_.width} * image_.height;
    symbols_ = file::ByteArray(n);
    values_ = file::ByteArray(n);
  }
  file::CodedChannel operator()(int c) {
    const auto i = static_cast<std::size_t>(c);
    file::CodedChannel coded{symbols_.span(), 0, values_.span(), 0};
    EncodeCodes(planes_[i], coded.symbols, coded.symbolCount, coded.values, coded.valueCount,
                image_.width, image_.height, image_.bits[i]);
    return coded;
  }

 private:
  std::array<ConstCodePlane, 3> planes_;
  file::CodedImage image_;
  file::ByteArray symbols_;
  file::ByteArray values_;
};

// Creates the file and writes the image into it.
void WriteToNewFile(std::string_view fileName, ImageWriter& writer) {
  file::FileHandle handle = file::FileHandle::CreateForWriting(fileName);
  FileSink sink(handle);
  writer.WriteTo(sink);
  handle.CloseUnchecked();  // the writer's close is not checked
}

// The plain writers: the planes coded by a PlaneSource, the image handed to
// `write` once the checks are passed and the working arrays allocated.
template <typename Write>
void WritePlanes(const std::array<ConstCodePlane, 3>& planes, const file::CodedImage& image,
                 const char* op, Write&& write) {
  PlaneSource planeSource(planes, image);
  const file::ChannelSource source = [&planeSource](int c) { return planeSource(c); };
  ImageWriter writer({image, {planes[0].size(), planes[1].size(), planes[2].size()}}, source, op);
  planeSource.Allocate();
  write(writer);
}

}  // namespace

namespace file {

void WriteCodedWaveFile(std::string_view fileName, const CodedImage& image,
                        const ChannelSource& source, const char* op) {
  const std::uint64_t n = std::uint64_t{image.width} * image.height;
  ImageWriter writer({image, {n, n, n}}, source, op);
  WriteToNewFile(fileName, writer);
}

void WriteCodedWaveStream(ByteStream& stream, const CodedImage& image,
                          const ChannelSource& source, const char* op) {
  const std::uint64_t n = std::uint64_t{image.width} * image.height;
  ImageWriter writer({image, {n, n, n}}, source, op);
  stream.Rewind();
  StreamSink sink(stream);
  writer.WriteTo(sink);
}

void WriteWholeFile(std::string_view fileName, std::span<const std::uint8_t> bytes) {
  FileHandle file = FileHandle::CreateForWriting(fileName);
  file.Write(bytes);
  file.Close();
}

}  // namespace file

void WriteWaveFile(std::string_view fileName, ConstCodePlane plane0, ConstCodePlane plane1,
                   ConstCodePlane plane2, std::uint32_t width, std::uint32_t height,
                   std::uint32_t pixelType, std::uint32_t levels, ConstScaleTable scale0,
                   ConstScaleTable scale1, ConstScaleTable scale2, std::int32_t bits0,
                   std::int32_t bits1, std::int32_t bits2) {
  WritePlanes({plane0, plane1, plane2},
              {width, height, pixelType, levels, {scale0, scale1, scale2}, {bits0, bits1, bits2}},
              "WriteWaveFile", [&](ImageWriter& writer) { WriteToNewFile(fileName, writer); });
}

void WriteWaveStream(ByteStream& stream, ConstCodePlane plane0, ConstCodePlane plane1,
                     ConstCodePlane plane2, std::uint32_t width, std::uint32_t height,
                     std::uint32_t pixelType, std::uint32_t levels, ConstScaleTable scale0,
                     ConstScaleTable scale1, ConstScaleTable scale2, std::int32_t bits0,
                     std::int32_t bits1, std::int32_t bits2) {
  WritePlanes({plane0, plane1, plane2},
              {width, height, pixelType, levels, {scale0, scale1, scale2}, {bits0, bits1, bits2}},
              "WriteWaveStream", [&](ImageWriter& writer) {
                StreamSink sink(stream);
                writer.WriteTo(sink);
              });
}

}  // namespace wave

// The image reader: header, scale tables, then channel by channel the
// packed symbols and values, unpacked and decoded into the caller's planes.
// The byte layout is drawn in layout.hpp.
#include "file/image_reader.hpp"

#include <algorithm>
#include <string>

#include "file/buffers.hpp"
#include "file/file_handle.hpp"
#include "file/layout.hpp"
#include "file/little_endian.hpp"
#include "wave/coding.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"

namespace wave {

namespace file {

namespace {

// A source that does not know its size is read in pieces, each no larger
// than what has arrived so far (at least 4 KiB): a header announcing more
// than the source holds costs at most twice the bytes that actually arrive.
constexpr std::uint64_t kFirstPiece = 4096;

Bytes ReadBytes(ByteSource& source, std::uint64_t size) {
  if (const auto remaining = source.Remaining()) {
    if (size > *remaining) source.FailShortRead();
    Bytes bytes = AllocateBytes(size);
    source.Read(bytes);
    return bytes;
  }
  Bytes bytes;
  while (bytes.size() < size) {
    const std::uint64_t have = bytes.size();
    const std::uint64_t piece = std::min(size - have, std::max(kFirstPiece, have));
    try {
      bytes.resize(static_cast<std::size_t>(have + piece));
    } catch (const std::bad_alloc&) {
      throw OutOfMemoryError("Out of memory (" + std::to_string(have + piece) + " bytes)");
    }
    source.Read(std::span(bytes).subspan(static_cast<std::size_t>(have)));
  }
  return bytes;
}

[[noreturn]] void Refuse(const std::string& what) { throw FormatError("image file: " + what); }

// The caller's planes and tables must hold what the header announces, and
// every channel that is read needs a value width of 1 to 8 bits.
// planeCodes: how many codes each channel's plane holds.
void CheckFits(const WaveHeader& h, int channels, const std::array<std::uint64_t, 3>& planeCodes,
               const std::array<ScaleTable, 3>& scales) {
  const std::uint64_t codes = static_cast<std::uint64_t>(h.width) * h.height;
  const std::uint64_t entries = static_cast<std::uint64_t>(h.levels) + 2;
  for (int c = 0; c < channels; ++c) {
    const std::string channel = "channel " + std::to_string(c);
    if (h.valueBits[c] < 1 || h.valueBits[c] > 8)
      Refuse(channel + " stores values of " + std::to_string(h.valueBits[c]) +
             " bits; 1 to 8 are possible");
    if (entries > scales[c].size())
      Refuse(std::to_string(h.levels) + " levels need " + std::to_string(entries) +
             " scale entries; the table of " + channel + " holds " +
             std::to_string(scales[c].size()));
    if (codes > planeCodes[c])
      Refuse(std::to_string(h.width) + " x " + std::to_string(h.height) +
             " codes do not fit the plane of " + channel + " (" +
             std::to_string(planeCodes[c]) + ")");
  }
}

void ReadScaleTable(ByteSource& source, std::uint32_t levels, ScaleTable table) {
  std::uint8_t bytes[layout::ScaleTableBytes(255)];
  const auto size = static_cast<std::size_t>(layout::ScaleTableBytes(levels));
  source.Read(std::span(bytes, size));
  le::LoadDoubles(std::span(bytes, size), table, levels + 2);
}

ChannelStreams ReadChannel(ByteSource& source, const WaveHeader& h, int c) {
  ChannelStreams out;
  const std::uint32_t n = out.symbolCount = h.symbolCount[c];
  const std::uint32_t m = out.valueCount = h.valueCount[c];
  const std::uint32_t b = h.valueBits[c];
  out.bits = static_cast<std::int32_t>(b);
  out.codeCount = static_cast<std::uint64_t>(h.width) * h.height;
  const std::uint64_t symbolBytes = PackedSymbolBytes(n);
  const std::uint64_t valueBytes = PackedValueBytes(m, b);
  // Nothing is allocated for counts that the rest of the source cannot back.
  if (const auto remaining = source.Remaining();
      remaining && symbolBytes + valueBytes > *remaining)
    source.FailShortRead();

  {
    const Bytes packed = ReadBytes(source, symbolBytes);
    out.symbols = AllocateBytes(n);
    UnpackSymbols(packed, n, out.symbols);
  }
  if (b == 8) {
    out.values = ReadBytes(source, m);
  } else {
    const Bytes packed = ReadBytes(source, valueBytes);
    out.values = AllocateBytes(m);
    UnpackValues(packed, m, static_cast<std::int32_t>(b), out.values);
  }
  return out;
}

// Header, scale tables and channels, in file order; `planeCodes` as CheckFits.
WaveHeader ReadChannels(ByteSource& source, const std::array<std::uint64_t, 3>& planeCodes,
                        const std::array<ScaleTable, 3>& scales, const ChannelReceiver& receive) {
  std::array<std::uint8_t, kWaveHeaderSize> bytes;
  source.Read(bytes);
  const WaveHeader h = ParseWaveHeader(bytes);

  int channels;
  if (h.pixelType == kPixelTypeGrey) {
    channels = 1;
  } else if (h.pixelType == kPixelTypeColour) {
    channels = 3;
  } else {
    return h;  // not an error: nothing past the header is read
  }
  CheckFits(h, channels, planeCodes, scales);
  for (int c = 0; c < channels; ++c) ReadScaleTable(source, h.levels, scales[c]);
  for (int c = 0; c < channels; ++c) receive(h, c, ReadChannel(source, h, c));
  return h;
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(FileHandle& file) : file_(file) {}
  void Read(std::span<std::uint8_t> out) override { file_.Read(out); }
  std::optional<std::uint64_t> Remaining() const override { return file_.Remaining(); }
  [[noreturn]] void FailShortRead() const override { throw IoError(io::kReadPastEnd); }

 private:
  FileHandle& file_;
};

}  // namespace

WaveHeader ReadImage(ByteSource& source, CodePlane plane0, CodePlane plane1, CodePlane plane2,
                     ScaleTable scale0, ScaleTable scale1, ScaleTable scale2) {
  const std::array<CodePlane, 3> planes{plane0, plane1, plane2};
  return ReadChannels(source, {plane0.size(), plane1.size(), plane2.size()},
                      {scale0, scale1, scale2},
                      [&](const WaveHeader& h, int c, ChannelStreams&& streams) {
                        DecodeCodes(planes[c], streams.symbols, streams.symbolCount,
                                    streams.values, streams.valueCount, h.width, h.height,
                                    streams.bits);
                      });
}

WaveHeader ReadImageStreams(ByteSource& source, std::uint64_t planeCodes,
                            const std::array<ScaleTable, 3>& scales,
                            const ChannelReceiver& receive) {
  return ReadChannels(source, {planeCodes, planeCodes, planeCodes}, scales, receive);
}

}  // namespace file

void ReadWaveHeader(std::string_view fileName, WaveHeader& header, Flavour flavour) {
  file::FileHandle handle = file::FileHandle::OpenForReading(fileName, flavour);
  std::array<std::uint8_t, kWaveHeaderSize> bytes;
  handle.Read(bytes);
  header = ParseWaveHeader(bytes);
  handle.Close();
}

namespace file {
namespace {

// Opens the file, reads it with `read` and closes it as each flavour does.
template <typename Read>
void ReadFromFile(std::string_view fileName, Flavour flavour, Read&& read) {
  FileHandle handle = FileHandle::OpenForReading(fileName, flavour);
  FileSource source(handle);
  read(source);
  // waveview does not look at the last close; waveview-lite checks it.
  if (flavour == Flavour::Lite) {
    handle.Close();
  } else {
    handle.CloseUnchecked();
  }
}

}  // namespace

void ReadWaveFileStreams(std::string_view fileName, std::uint64_t planeCodes,
                         const std::array<ScaleTable, 3>& scales, const ChannelReceiver& receive,
                         Flavour flavour) {
  ReadFromFile(fileName, flavour, [&](ByteSource& source) {
    ReadImageStreams(source, planeCodes, scales, receive);
  });
}

}  // namespace file

void ReadWaveFile(std::string_view fileName, CodePlane plane0, CodePlane plane1,
                  CodePlane plane2, ScaleTable scale0, ScaleTable scale1, ScaleTable scale2,
                  Flavour flavour) {
  file::ReadFromFile(fileName, flavour, [&](file::ByteSource& source) {
    file::ReadImage(source, plane0, plane1, plane2, scale0, scale1, scale2);
  });
}

}  // namespace wave

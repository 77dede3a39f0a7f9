// Failures of the reader and writer: short files and streams, damaged
// headers, missing files, full disks, broken calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_probe.hpp"
#include "image_fixture.hpp"
#include "temp_dir.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace wave {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Image;
using testing::TempDir;

// A stream that does not know how much it holds.
class SizelessStream final : public ByteStream {
 public:
  // Only the three calls of the interface are forwarded, and nothing here passes on the size of
  // the inner stream. A reader can therefore learn where the data ends only from a read that
  // fails.
  explicit SizelessStream(std::span<const std::uint8_t> bytes) : inner_(bytes) {}
  void ReadExactly(std::span<std::uint8_t> out) override { inner_.ReadExactly(out); }
  void WriteExactly(std::span<const std::uint8_t> data) override { inner_.WriteExactly(data); }
  void Rewind() override { inner_.Rewind(); }

 private:
  SpanStream inner_;
};

// Returns 0 when the call throws nothing, so an unexpected success shows up as a mismatch with the
// expected code. Exceptions other than IoError are not caught and fail the running test.
template <typename Fn>
int IoCodeOf(Fn&& fn) {
  try {
    fn();
  } catch (const IoError& e) {
    return e.code();
  }
  return 0;
}

// False covers two outcomes: nothing was thrown, or a StreamError of another kind was. Other
// exception types pass through.
template <typename Fn>
bool ThrowsStreamRead(Fn&& fn) {
  try {
    fn();
  } catch (const StreamError& e) {
    return e.kind() == StreamError::Kind::Read;
  }
  return false;
}

// The header takes 36 bytes and the tables 3 channels x 3 entries x 8 = 72, so cuts 0 to 35 end in
// the header, 36 to 107 in the tables, and later ones in the packed codes.
TEST(ImageFileErrors, AFileCutAtAnyByteFailsWithReadPastEnd) {
  TempDir dir;
  const std::string path = dir.File("cut.zeq");
  const Image img = testing::RandomImage(3, 7, 5, 24, 1, {3, 8, 5});
  MemoryStream written;
  testing::WriteImageStream(img, written);
  const Bytes whole = written.bytes();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    testing::WriteFileBytes(path, part);
    Image into = testing::EmptyLike(img);
    EXPECT_EQ(IoCodeOf([&] { testing::ReadImageFile(path, into); }), io::kReadPastEnd);
    EXPECT_EQ(IoCodeOf([&] { testing::ReadImageFile(path, into, Flavour::Lite); }),
              io::kReadPastEnd);
    // The same short bytes give an IoError with a code by file, but a StreamError of kind Read by
    // stream.
    SpanStream span(part);
    EXPECT_TRUE(ThrowsStreamRead([&] { testing::ReadImageStream(span, into); }));
    SizelessStream sizeless(part);
    EXPECT_TRUE(ThrowsStreamRead([&] { testing::ReadImageStream(sizeless, into); }));
  }
  // The whole file reads, also from a stream that does not know its size.
  SizelessStream sizeless(whole);
  Image into = testing::EmptyLike(img);
  testing::ReadImageStream(sizeless, into);
  testing::ExpectSameImage(into, img);
}

// A grey 60-byte file: header, two scale entries, 8 more bytes, with counts
// patched in.
Bytes SixtyByteFile(std::uint32_t symbols, std::uint32_t values, std::uint8_t bits) {
  // With levels 0 the table has two entries, so 36 + 16 = 52 bytes come before the packed data and
  // 60 - 52 = 8 remain for it.
  Image img;
  img.width = 4;
  img.height = 1;
  img.planes[0] = {1, 0, 0, 2};
  img.scales[0] = {1.0, 1.0};
  MemoryStream s;
  testing::WriteImageStream(img, s);
  Bytes file = s.bytes();
  // The writer produces 55 bytes here: 52, one byte for four symbols and two 8-bit values. Zeros
  // fill the rest.
  file.resize(60, 0);
  // Bytes 9 to 12 hold the symbol count of channel 0 and bytes 21 to 24 its value count, low byte
  // first. A count of 33 becomes 33, 0, 0, 0.
  for (int i = 0; i < 4; ++i) {
    file[9 + i] = static_cast<std::uint8_t>(symbols >> (8 * i));
    file[21 + i] = static_cast<std::uint8_t>(values >> (8 * i));
  }
  file[33] = bits;
  return file;
}

TEST(ImageFileErrors, HugeCountsFailBeforeAnythingLargeIsAllocated) {
  TempDir dir;
  const std::string path = dir.File("huge.zeq");
  struct Case { std::uint32_t symbols, values; std::uint8_t bits; };
  // Symbols take two bits each, so 4,000,000,000 of them announce 1,000,000,000 bytes. In the last
  // case 33 symbols need 66 bits, which is 9 bytes where 8 are left.
  const Case cases[] = {
      {4'000'000'000u, 0, 8},
      {4, 4'000'000'000u, 8},
      {4, 4'000'000'000u, 3},
      {4, 1u << 30, 4},  // 2^30 x 4 bits: 0 bytes if the size wrapped at 32 bits
      {33, 0, 8},  // just one byte more than the file holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.symbols << " " << c.values << " " << int(c.bits));
    const Bytes file = SixtyByteFile(c.symbols, c.values, c.bits);
    testing::WriteFileBytes(path, file);
    // Both buffers are made before the probes start, so they don't count towards the limits below.
    // The plane holds the 4 x 1 codes, and the spans of the two channels a grey image lacks can
    // stay empty.
    std::vector<std::int32_t> plane(4, 0);
    std::vector<double> table(18, 0.0);
    {
      testing::AllocationProbe probe;
      EXPECT_EQ(IoCodeOf([&] { ReadWaveFile(path, plane, {}, {}, table, {}, {}); }),
                io::kReadPastEnd);
      EXPECT_LE(probe.largest(), 1024u);
    }
    {
      testing::AllocationProbe probe;
      SpanStream span(file);
      EXPECT_TRUE(ThrowsStreamRead([&] { ReadWaveStream(span, plane, {}, {}, table, {}, {}); }));
      EXPECT_LE(probe.largest(), 1024u);
    }
    {
      // Without a known size the buffers grow only with bytes that arrive.
      testing::AllocationProbe probe;
      SizelessStream sizeless(file);
      EXPECT_TRUE(
          ThrowsStreamRead([&] { ReadWaveStream(sizeless, plane, {}, {}, table, {}, {}); }));
      EXPECT_LE(probe.largest(), 8192u);
    }
  }
}

TEST(ImageFileErrors, HeadersThatTheCallersBuffersCannotHoldAreFormatErrors) {
  TempDir dir;
  const std::string path = dir.File("format.zeq");
  // Both images are 9 x 7, so each plane holds 63 codes, and two levels give four scale entries
  // per channel.
  const Image grey = testing::RandomImage(21, 9, 7, 8, 2, {5, 5, 5});
  const Image colour = testing::RandomImage(22, 9, 7, 24, 2, {5, 5, 5});
  MemoryStream g, c;
  testing::WriteImageStream(grey, g);
  testing::WriteImageStream(colour, c);

  struct Case {
    const char* name;
    const Image* image;
    Bytes file;
    bool refused;
  };
  // The bytes come in by value, so each case changes one byte of its own copy and the written
  // streams stay intact.
  auto patched = [](Bytes b, std::size_t at, std::uint8_t v) { b[at] = v; return b; };
  // Height 8 asks for 9 x 8 = 72 codes and width 10 for 10 x 7 = 70, both more than 63. Levels 17
  // needs 19 scale entries, one more than the 18 provided.
  const Case cases[] = {
      {"grey value width 0", &grey, patched(g.bytes(), 33, 0), true},
      {"grey value width 9", &grey, patched(g.bytes(), 33, 9), true},
      {"grey channel 1 width 9 is never read", &grey, patched(g.bytes(), 34, 9), false},
      {"colour channel 2 width 200", &colour, patched(c.bytes(), 35, 200), true},
      {"levels beyond the tables", &grey, patched(g.bytes(), 8, 17), true},
      {"more rows than the plane", &grey, patched(g.bytes(), 5, 8), true},
      {"wider than the plane of channel 1", &colour, patched(c.bytes(), 3, 10), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testing::WriteFileBytes(path, k.file);
    Image into = testing::EmptyLike(*k.image);
    // The marker is an ordinary number because the tables are compared with == further down, where
    // a NaN would differ even from itself.
    for (int ch = 0; ch < 3; ++ch) into.scales[ch].assign(18, -7.25);  // the decoder's tables
    const Image before = into;
    if (k.refused) {
      EXPECT_THROW(testing::ReadImageFile(path, into), FormatError);
      SpanStream span(k.file);
      EXPECT_THROW(testing::ReadImageStream(span, into), FormatError);
      // Refused before anything was written into the caller's buffers.
      EXPECT_EQ(into.planes, before.planes);
      EXPECT_EQ(into.scales, before.scales);
    } else {
      testing::ReadImageFile(path, into);
      // The scales are left out: the table read into has 18 entries and the written one only four.
      EXPECT_EQ(into.planes[0], k.image->planes[0]);
    }
  }
}

// The largest level count that fits: 16 + 2 = 18 entries. Level 17 is the refused neighbour in the
// test above.
TEST(ImageFileErrors, SixteenLevelsFitTheDecodersTables) {
  TempDir dir;
  const std::string path = dir.File("deep.zeq");
  const Image img = testing::RandomImage(31, 3, 3, 8, 16, {8, 8, 8});
  testing::WriteImageFile(img, path);
  Image into = testing::EmptyLike(img);
  into.scales[0].assign(18, 0.0);
  testing::ReadImageFile(path, into);
  EXPECT_EQ(into.planes[0], img.planes[0]);
  // The scales are random bit patterns and may be NaN, so they are compared by bits and not with
  // ==.
  EXPECT_TRUE(testing::SameBits(into.scales[0], img.scales[0]));
}

TEST(ImageFileErrors, MissingFilesAndBadPathsGiveTheSystemsCodes) {
  TempDir dir;
  Image img = testing::RandomImage(41, 4, 4, 8, 0, {8, 8, 8});
  for (Flavour f : {Flavour::Full, Flavour::Lite})
    EXPECT_EQ(IoCodeOf([&] { testing::ReadImageFile(dir.File("missing.zeq"), img, f); }),
              io::kFileNotFound);
  // A missing directory gives the same code as a missing file. Path-not-found appears only below,
  // where a plain file stands in the place of a directory.
  EXPECT_EQ(IoCodeOf([&] { testing::WriteImageFile(img, dir.File("no-dir/a.zeq")); }),
            io::kFileNotFound);
  EXPECT_EQ(IoCodeOf([&] { testing::WriteImageFile(img, dir.path()); }), io::kAccessDenied);
  testing::WriteFileBytes(dir.File("plain"), {1});
  EXPECT_EQ(IoCodeOf([&] { testing::WriteImageFile(img, dir.File("plain/a.zeq")); }),
            io::kPathNotFound);
}

TEST(ImageFileErrors, AFullDiskIsDiskFull) {
  // This device opens normally but fails writes with "no space left", so the error has to come
  // from writing and not from opening.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Image img = testing::RandomImage(51, 8, 8, 24, 1, {8, 8, 8});
  EXPECT_EQ(IoCodeOf([&] { testing::WriteImageFile(img, "/dev/full"); }), io::kDiskFull);
}

TEST(ImageFileErrors, StreamWritesThatFailAreStreamWriteErrors) {
  const Image img = testing::RandomImage(61, 8, 8, 8, 1, {8, 8, 8});
  SpanStream readOnly(Bytes(100));
  // EXPECT_THROW would check only the type, while here the kind and the message text matter too.
  try {
    testing::WriteImageStream(img, readOnly);
    ADD_FAILURE() << "no error";
  } catch (const StreamError& e) {
    EXPECT_EQ(e.kind(), StreamError::Kind::Write);
    EXPECT_STREQ(e.what(), "Stream-Write-Error");
  }
}

TEST(ImageFileErrors, BrokenWriterCallsAreRefusedBeforeTheFileIsTouched) {
  TempDir dir;
  const std::string path = dir.File("keep.zeq");
  const Bytes old(77, 0x42);
  const Image good = testing::RandomImage(71, 6, 6, 24, 1, {4, 4, 4});
  struct Case { const char* name; Image image; };
  // Each case is a copy of the valid image with one defect, so a refusal can be traced to that
  // defect.
  std::vector<Case> cases;
  cases.push_back({"bits 9 in a colour channel", good});
  cases.back().image.bits[1] = 9;
  cases.push_back({"bits 0 in the grey channel", good});
  // Switching to grey leaves channel 0 as the one channel in use, so its width is what gets
  // refused.
  cases.back().image.pixelType = 8;
  cases.back().image.bits[0] = 0;
  cases.push_back({"plane smaller than width x height", good});
  // Leaves 35 codes where 6 x 6 = 36 are needed.
  cases.back().image.planes[2].pop_back();
  cases.push_back({"scale table smaller than levels + 2", good});
  // Leaves two entries where one level needs three.
  cases.back().image.scales[0].pop_back();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for every case. The comparison after the call then shows that the writer checked
    // its arguments before it truncated the file.
    testing::WriteFileBytes(path, old);
    EXPECT_THROW(testing::WriteImageFile(c.image, path), std::invalid_argument);
    EXPECT_EQ(testing::ReadFileBytes(path), old);
    MemoryStream stream;
    EXPECT_THROW(testing::WriteImageStream(c.image, stream), std::invalid_argument);
    EXPECT_TRUE(stream.bytes().empty());
  }
  // The widths of the channels a grey image lacks are stored, not checked.
  Image grey = good;
  grey.pixelType = 8;
  grey.bits = {4, 0, 77};
  // An unused channel may also lack its plane.
  grey.planes[1].clear();
  testing::WriteImageFile(grey, path);
  WaveHeader h;
  ReadWaveHeader(path, h);
  EXPECT_EQ(h.valueBits, (std::array<std::uint8_t, 3>{4, 0, 77}));
}

}  // namespace
}  // namespace wave

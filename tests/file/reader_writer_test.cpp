// Writing images and reading them back, by file and by stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image_fixture.hpp"
#include "temp_dir.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace wave {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Codes = std::vector<std::int32_t>;
using testing::Image;
using testing::TempDir;

// The first argument is taken by value and extended, so the caller's vector keeps its contents.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The grey 2x2 image 5, 0, 0, -3 with levels 0 and 3-bit values.
Image SmallGrey() {
  Image img;
  img.width = img.height = 2;
  img.pixelType = 8;
  img.levels = 0;
  img.planes[0] = {5, 0, 0, -3};
  img.scales[0] = {0.5, 2.0};
  img.bits = {3, 7, 300};  // the two unused widths are stored too (300: low 8 bits)
  return img;
}

// The total is 36 + 16 + 1 + 1 = 54 bytes. Symbols are packed from the low bits up: 2 + (3 << 6) =
// 0xC2, where 2 marks a positive code, 3 a negative one and 0 a single zero. The values hold the
// magnitudes: 5 + (3 << 3) = 0x1D. The width 300 is stored as 300 - 256 = 44.
const Bytes kSmallGreyFile = {
    'Z', 'E', 'Q', 2, 0, 2, 0, 8, 0,                 // magic, width, height, type, levels
    4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // symbol counts
    2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // value counts
    3, 7, 44,                                        // value widths
    0, 0, 0, 0, 0, 0, 0xE0, 0x3F,                    // 0.5
    0, 0, 0, 0, 0, 0, 0x00, 0x40,                    // 2.0
    0xC2,                                            // symbols 2, 0, 0, 3
    0x1D,                                            // values 5, 3
};

TEST(ImageFile, SmallGreyImageIsTheKnownFiftyFourBytes) {
  TempDir dir;
  const Image img = SmallGrey();
  testing::WriteImageFile(img, dir.File("a.zeq"));
  // Fixed bytes catch a change made alike in writer and reader, which a round trip would let
  // through.
  EXPECT_EQ(testing::ReadFileBytes(dir.File("a.zeq")), kSmallGreyFile);

  MemoryStream stream;
  testing::WriteImageStream(img, stream);
  EXPECT_EQ(stream.bytes(), kSmallGreyFile);
  EXPECT_EQ(stream.position(), 54u);  // a grey image leaves the stream at its end

  Image back = testing::EmptyLike(img);
  testing::ReadImageFile(dir.File("a.zeq"), back);
  testing::ExpectSameImage(back, img);
}

TEST(ImageFile, RandomImagesRoundTripByFileAndStreamForEveryWidth) {
  TempDir dir;
  const std::string path = dir.File("round.zeq");
  // Each colour channel goes through all eight widths in a different order: b = 1 gives 1, 8, 2
  // and b = 8 gives 8, 1, 1. The grey image carries 0 and 99 in its unused widths, which must be
  // stored and not refused.
  for (std::int32_t b = 1; b <= 8; ++b) {
    const Image grey = testing::RandomImage(100 + b, 37, 29, 8, 3, {b, 0, 99});
    const Image colour =
        testing::RandomImage(200 + b, 41, 23, 24, 2, {b, 9 - b, (b % 8) + 1});
    for (const Image* img : {&grey, &colour}) {
      SCOPED_TRACE(::testing::Message() << "bits " << b << " type " << img->pixelType);
      testing::WriteImageFile(*img, path);
      const Bytes file = testing::ReadFileBytes(path);

      WaveHeader h;
      ReadWaveHeader(path, h);
      EXPECT_EQ(h.magic, (std::array<char, 3>{'Z', 'E', 'Q'}));
      EXPECT_EQ(h.width, img->width);
      EXPECT_EQ(h.height, img->height);
      EXPECT_EQ(h.pixelType, img->pixelType);
      EXPECT_EQ(h.levels, img->levels);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(h.valueBits[c], img->bits[c]);
      // The four counts are OR-ed together, so the result is 0 only if each of them is 0.
      if (img->channels() == 1) {
        EXPECT_EQ(h.symbolCount[1] | h.symbolCount[2] | h.valueCount[1] | h.valueCount[2], 0u);
      }
      // The counts and widths in the header must account for every byte, with no padding or
      // leftover.
      EXPECT_EQ(file.size(), testing::FileSizeFromHeader(h));

      Image fromFile = testing::EmptyLike(*img);
      // Odd widths are read with one flavour and even widths with the other.
      testing::ReadImageFile(path, fromFile, b % 2 ? Flavour::Full : Flavour::Lite);
      testing::ExpectSameImage(fromFile, *img);

      // The stream form writes the same bytes and reads them back alike.
      MemoryStream stream;
      testing::WriteImageStream(*img, stream);
      EXPECT_EQ(stream.bytes(), file);
      // For a colour image the writer goes back and writes the header again at the end, which
      // leaves the position just behind those 36 bytes. A grey image ends at its last byte. In
      // both cases the stream must be rewound before it is read.
      EXPECT_EQ(stream.position(), img->channels() == 3 ? 36u : file.size());
      stream.Rewind();
      Image fromStream = testing::EmptyLike(*img);
      testing::ReadImageStream(stream, fromStream);
      testing::ExpectSameImage(fromStream, *img);
      EXPECT_EQ(stream.position(), file.size());
    }
  }
}

// Records what a writer does to its stream.
class RecordingStream final : public ByteStream {
 public:
  // Writing needs no reads, so a writer that tries one fails the test.
  void ReadExactly(std::span<std::uint8_t>) override { throw StreamError(StreamError::Kind::Read); }
  void WriteExactly(std::span<const std::uint8_t> data) override {
    // One entry per call keeps the boundaries between writes visible, which the test below relies
    // on.
    writes.emplace_back(data.begin(), data.end());
  }
  void Rewind() override { writes.emplace_back(); }  // an empty entry marks a rewind
  std::vector<Bytes> writes;
};

TEST(ImageFile, ColourHeaderIsWrittenFirstWithChannelZeroCountsThenFinal) {
  const Image img = testing::RandomImage(7, 19, 11, 24, 1, {2, 5, 8});
  RecordingStream rec;
  testing::WriteImageStream(img, rec);
  // An ASSERT, because the lines below index up to entry 11 and must not run on a shorter list.
  ASSERT_EQ(rec.writes.size(), 12u);  // header, 3 tables, 3 x (symbols, values), rewind, header
  std::vector<std::size_t> sizes;
  for (const Bytes& w : rec.writes) sizes.push_back(w.size());
  EXPECT_EQ(sizes[0], 36u);
  // One level gives three doubles, which is 24 bytes per table.
  EXPECT_EQ(sizes[1], 24u);
  EXPECT_EQ(sizes[2], 24u);
  EXPECT_EQ(sizes[3], 24u);
  EXPECT_EQ(sizes[10], 0u);
  EXPECT_EQ(sizes[11], 36u);

  std::array<std::uint8_t, 36> first, last;
  std::copy(rec.writes[0].begin(), rec.writes[0].end(), first.begin());
  std::copy(rec.writes[11].begin(), rec.writes[11].end(), last.begin());
  const WaveHeader early = ParseWaveHeader(first);
  const WaveHeader final = ParseWaveHeader(last);
  // Channel 0 must be coded before the first header goes out, since its counts are already final
  // there. The counts of channels 1 and 2 stay 0 until the header is written a second time.
  EXPECT_EQ(early.symbolCount[0], final.symbolCount[0]);
  EXPECT_EQ(early.valueCount[0], final.valueCount[0]);
  EXPECT_EQ(early.symbolCount[1] | early.symbolCount[2] | early.valueCount[1] |
                early.valueCount[2], 0u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(final.symbolCount[c], 0u);
    // Channel c has its symbols in entry 4 + 2c and its values in entry 5 + 2c, so channel 2 uses
    // entries 8 and 9.
    EXPECT_EQ(sizes[4 + 2 * c], PackedSymbolBytes(final.symbolCount[c]));
    EXPECT_EQ(sizes[5 + 2 * c], PackedValueBytes(final.valueCount[c], img.bits[c]));
  }
}

TEST(ImageFile, OtherPixelTypesWriteNothingAndReadOnlyTheHeader) {
  TempDir dir;
  const std::string path = dir.File("other.zeq");
  // Old content is needed here to show that the file form still empties an existing file, although
  // it writes no bytes of its own.
  testing::WriteFileBytes(path, Bytes(500, 0x11));
  // Planes and widths are not even looked at.
  WriteWaveFile(path, {}, {}, {}, 300, 200, 16, 4, {}, {}, {}, 0, 99, -5);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  // Unlike the file form, the stream form must leave both the content and the position as they
  // were.
  MemoryStream stream(Bytes(10, 0x22));
  stream.Seek(5);
  WriteWaveStream(stream, {}, {}, {}, 300, 200, 16, 4, {}, {}, {}, 0, 99, -5);
  EXPECT_EQ(stream.bytes(), Bytes(10, 0x22));
  EXPECT_EQ(stream.position(), 5u);

  // A header of pixel type 16 followed by bytes that would not decode.
  Image img = SmallGrey();
  Bytes file = kSmallGreyFile;
  file[7] = 16;
  // The first resize drops the table and codes, and the second adds four bytes. A reader that went
  // on past the header would want 16 bytes of scales and run out of data.
  file.resize(36);
  file.resize(40, 0xFF);
  testing::WriteFileBytes(path, file);
  Image untouched = testing::EmptyLike(img);
  Image back = untouched;
  testing::ReadImageFile(path, back);
  testing::ReadImageFile(path, back, Flavour::Lite);
  EXPECT_EQ(back.planes, untouched.planes);
  EXPECT_EQ(back.scales, untouched.scales);
  SpanStream span(file);
  testing::ReadImageStream(span, back);
  // Only the header has been consumed.
  EXPECT_EQ(span.position(), 36u);
  EXPECT_EQ(back.planes, untouched.planes);
}

TEST(ImageFile, OverwritingALongerFileLeavesExactlyTheNewImage) {
  TempDir dir;
  const std::string path = dir.File("over.zeq");
  testing::WriteImageFile(testing::RandomImage(1, 64, 64, 24, 4, {8, 8, 8}), path);
  const auto longer = std::filesystem::file_size(path);
  testing::WriteImageFile(SmallGrey(), path);
  // Guards the premise: unless the first file was longer than 54 bytes, the test would not show
  // that the old tail is gone.
  EXPECT_LT(54u, longer);
  EXPECT_EQ(testing::ReadFileBytes(path), kSmallGreyFile);
}

TEST(ImageFile, AppendedBytesAndAGreyImagesUnusedFieldsAreIgnored) {
  TempDir dir;
  const std::string path = dir.File("extra.zeq");
  const Image img = testing::RandomImage(5, 33, 17, 8, 2, {4, 4, 4});
  testing::WriteImageFile(img, path);
  Bytes file = testing::ReadFileBytes(path);
  // Taken before the tail is added, because this is where the stream reader must stop.
  const std::size_t size = file.size();
  for (std::size_t i = 13; i < 21; ++i) file[i] = 0xFF;  // channel 1 and 2 symbol counts
  for (std::size_t i = 25; i < 33; ++i) file[i] = 0xFF;  // and value counts
  // A width of 200 in a channel that is in use would be a format error.
  file[34] = 0;
  file[35] = 200;
  file.resize(size + 100, 0xC3);
  testing::WriteFileBytes(path, file);

  Image back = testing::EmptyLike(img);
  testing::ReadImageFile(path, back, Flavour::Lite);
  testing::ExpectSameImage(back, img);
  SpanStream span(file);
  Image fromStream = testing::EmptyLike(img);
  testing::ReadImageStream(span, fromStream);
  testing::ExpectSameImage(fromStream, img);
  // Neither the 100 appended bytes nor the huge counts of the unused channels move the end of the
  // image.
  EXPECT_EQ(span.position(), size);
}

// Hand-made files: the reader takes exactly the sizes the header gives.
TEST(ImageFile, ReaderTakesExactlyTheAnnouncedBytes) {
  // The sizes are single bytes because each goes into the low byte of a header field whose other
  // bytes stay 0.
  struct Case {
    const char* name;
    std::uint8_t width;
    std::uint8_t symbols;
    std::uint8_t values;
    std::uint8_t bits;
    Bytes payload;
    Codes codes;
  };
  // First case: 0x02 holds the symbols 2, 0, 0, 0 and the low bits of 0xFF give 3, so 9 is
  // positive and 4 negative. Second case: 0x2E gives 2, 3, 2. The values come from 0xD1 as 1, then
  // 2, then 3, whose top bit is the lowest bit of the following byte.
  const Case cases[] = {
      // Five symbols take two bytes; the fifth is the low two bits of the
      // second, whatever lies above them. 8-bit values are plain bytes.
      {"five symbols", 5, 5, 2, 8, {0x02, 0xFF, 9, 4}, {9, 0, 0, 0, -4}},
      // Three 3-bit values take two bytes.
      {"three 3-bit values", 3, 3, 3, 3, {0x2E, 0xD1, 0x00}, {1, -2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Levels stays 0, so the table that follows has exactly two entries.
    Bytes header(36, 0);
    header[0] = 'Z', header[1] = 'E', header[2] = 'Q';
    header[3] = c.width;
    header[5] = 1;
    header[7] = 8;
    header[9] = c.symbols;
    header[21] = c.values;
    header[33] = c.bits;
    const Bytes scale = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0};  // 1, -2
    const Bytes image = Cat(Cat(header, scale), c.payload);
    // The two extra bytes let the position check tell a reader that stops at the end of the image
    // from one that takes all there is.
    const Bytes withTail = Cat(image, {0xEE, 0xEE});
    SpanStream span(withTail);
    Codes plane(c.codes.size(), 77);
    std::vector<double> table(18, 0.0);
    ReadWaveStream(span, plane, {}, {}, table, {}, {});
    EXPECT_EQ(plane, c.codes);
    EXPECT_EQ(table[0], 1.0);
    EXPECT_EQ(table[1], -2.0);
    EXPECT_EQ(table[2], 0.0);  // only levels + 2 entries are written
    // This is 36 + 16 + 4 = 56 for the first case and 55 for the second.
    EXPECT_EQ(span.position(), image.size());
  }
}

TEST(ImageFile, StreamImageAfterOtherDataIsReadFromThePosition) {
  const Image img = testing::RandomImage(11, 20, 20, 24, 3, {6, 7, 8});
  MemoryStream written;
  testing::WriteImageStream(img, written);
  const Bytes junk(17, 0x99);
  const Bytes all = Cat(Cat(junk, written.bytes()), Bytes(9, 0x98));

  MemoryStream memory(all);
  // The image starts at byte 17. A reader that rewound first would take the junk for a header.
  memory.Seek(junk.size());
  Image back = testing::EmptyLike(img);
  testing::ReadImageStream(memory, back);
  testing::ExpectSameImage(back, img);
  // The nine bytes behind the image stay unread.
  EXPECT_EQ(memory.position(), junk.size() + written.bytes().size());
}

TEST(ImageFile, ImagesWithoutPixelsHoldHeaderAndTablesOnly) {
  for (std::uint32_t type : {8u, 24u}) {
    SCOPED_TRACE(type);
    // Width 0 leaves no codes, so nothing follows the tables.
    const Image img = testing::RandomImage(13, 0, 7, type, 2, {3, 3, 3});
    MemoryStream stream;
    testing::WriteImageStream(img, stream);
    // Two levels give four entries of 8 bytes per channel: 36 + 32 = 68 bytes for grey and 36 + 96
    // = 132 for colour.
    EXPECT_EQ(stream.bytes().size(), 36u + img.channels() * 4 * 8);
    stream.Rewind();
    Image back = testing::EmptyLike(img);
    testing::ReadImageStream(stream, back);
    testing::ExpectSameImage(back, img);
    EXPECT_EQ(stream.position(), stream.bytes().size());
  }
}

TEST(ImageFile, WriterCutsLongNamesAsWaveviewDoes) {
  TempDir dir;
  const std::string prefix = dir.path() + "/";
  // The subtraction below is unsigned and would wrap to a huge length if the directory name were
  // longer than 255 characters.
  ASSERT_LT(prefix.size(), 250u);
  const std::string bound = prefix + std::string(255 - prefix.size(), 'w');
  // The name passed in is longer than 255 characters. The image must land in the file named by the
  // first 255, and the tail is dropped without an error.
  testing::WriteImageFile(SmallGrey(), bound + "tail-beyond-255");
  EXPECT_EQ(testing::ReadFileBytes(bound), kSmallGreyFile);
}

}  // namespace
}  // namespace wave

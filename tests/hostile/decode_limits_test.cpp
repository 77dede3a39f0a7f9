// The decode's pixel limit, which refuses a tiny file that announces a huge
// image before any work, and the coverage report, which tells a caller how
// far each channel's streams reach when they end before the image does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "image_builder.hpp"
#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace hostile {
namespace {

constexpr std::uint64_t kNoMemoryLimit = std::numeric_limits<std::uint64_t>::max();

// 150 bytes announcing 65535 x 65535 colour pixels: a header, three scale
// tables of 4 entries and per channel eight positive codes of which only
// the first four have their 8-bit values. Every code the streams do not
// reach decodes as zero.
Bytes Bomb() {
  wave::WaveHeader h;
  std::memcpy(h.magic.data(), "ZEQ", 3);
  h.width = h.height = 65535;
  h.pixelType = wave::kPixelTypeColour;
  h.levels = 2;
  h.symbolCount = {8, 8, 8};
  h.valueCount = {4, 4, 4};
  h.valueBits = {8, 8, 8};
  const auto head = wave::SerializeWaveHeader(h);
  Bytes image(head.begin(), head.end());
  const double one = 1.0;
  std::uint8_t raw[8];
  std::memcpy(raw, &one, 8);
  for (int entry = 0; entry < 3 * 4; ++entry) image.insert(image.end(), raw, raw + 8);
  for (int c = 0; c < 3; ++c) image.insert(image.end(), {0xAA, 0xAA, 100, 50, 25, 12});
  return image;
}

class TempFile {
 public:
  explicit TempFile(const Bytes& bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("wave-limits-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter_++) + ".zeq")) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Every decode entry, each returning the packed pixels it made (the sample
// entry's planes are packed as DecodeImage packs them).
struct Entry {
  const char* name;
  std::function<wave::PixelBuffer(const Bytes&, const std::string&, const wave::DecodeOptions&)>
      decode;
};

std::vector<Entry> Entries() {
  return {
      {"DecodeImageFromStream",
       [](const Bytes& image, const std::string&, const wave::DecodeOptions& options) {
         wave::SpanStream stream(image);
         wave::PixelBuffer pixels;
         wave::WaveHeader header;
         wave::DecodeImageFromStream(stream, pixels, header, options);
         return pixels;
       }},
      {"DecodeImage",
       [](const Bytes&, const std::string& path, const wave::DecodeOptions& options) {
         wave::PixelBuffer pixels;
         wave::WaveHeader header;
         wave::DecodeImage(pixels, header, path, /*allocate=*/true, options);
         return pixels;
       }},
      {"DecodeImageRows",
       [](const Bytes&, const std::string& path, const wave::DecodeOptions& options) {
         wave::PixelBuffer pixels;
         wave::DecodeImageRows(
             path,
             [&](const wave::WaveHeader&, std::uint32_t, std::span<const std::uint8_t> row) {
               pixels.insert(pixels.end(), row.begin(), row.end());
             },
             options);
         return pixels;
       }},
      {"DecodeSamples",
       [](const Bytes&, const std::string& path, const wave::DecodeOptions& options) {
         const wave::DecodedSamples s = wave::DecodeSamples(path, options);
         const std::size_t n = std::size_t{s.header.width} * s.header.height;
         wave::PixelBuffer pixels;
         if (s.header.pixelType == wave::kPixelTypeColour) {
           pixels.resize(4 * n);
           wave::RgbToPixels(s.planes[0], s.planes[1], s.planes[2], pixels);
         } else {
           pixels.resize(n);
           wave::GreyToBytes(s.planes[0], pixels);
         }
         return pixels;
       }},
  };
}

TEST(PixelLimit, TheBombIsRefusedBeforeAnyWork) {
  const Bytes bomb = Bomb();
  ASSERT_EQ(bomb.size(), 150u);
  const TempFile file(bomb);
  for (const Entry& entry : Entries()) {
    SCOPED_TRACE(entry.name);
    wave::DecodeOptions options;
    options.maxMemory = kNoMemoryLimit;  // only the pixel limit stands in the way
    wave::CodeCoverage coverage;
    options.coverage = &coverage;
    ResetAllocationPeak();
    try {
      entry.decode(bomb, file.path(), options);
      ADD_FAILURE() << "decoded";
    } catch (const wave::OutOfMemoryError& e) {
      EXPECT_EQ(e.limit(), wave::OutOfMemoryError::Limit::Pixels);
      EXPECT_EQ(std::string(e.what()),
                "image of 65535 x 65535 pixels is above the limit of 268435456 pixels");
    }
    EXPECT_LT(AllocationPeakSinceReset(), 4096u) << "refused before allocating";
    EXPECT_EQ(coverage.covered[0], 0u) << "no stream was read";
  }
}

TEST(PixelLimit, RefusesOnlyImagesAboveIt) {
  // An odd colour size and a grey one; limits one below, at and above.
  for (const std::uint32_t type : {wave::kPixelTypeGrey, wave::kPixelTypeColour}) {
    ImageShape shape;
    shape.width = 37;
    shape.height = 23;
    shape.pixelType = type;
    const Bytes image = WrittenImage(shape);
    const TempFile file(image);
    const std::uint64_t n = std::uint64_t{shape.width} * shape.height;
    const wave::PixelBuffer expected = Entries()[0].decode(image, file.path(), {});
    for (const Entry& entry : Entries()) {
      for (const std::uint64_t limit : {n - 1, n, n + 1}) {
        SCOPED_TRACE(std::string(entry.name) + ", pixel type " + std::to_string(type) +
                     ", limit " + std::to_string(limit));
        wave::DecodeOptions options;
        options.maxPixels = limit;
        if (limit < n) {
          EXPECT_THROW(entry.decode(image, file.path(), options), wave::OutOfMemoryError);
        } else {
          EXPECT_EQ(entry.decode(image, file.path(), options), expected);
        }
      }
    }
  }
  // The memory limit keeps its own kind.
  const Bytes image = WrittenImage({});
  wave::SpanStream stream(image);
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::DecodeOptions options;
  options.maxMemory = 1;
  try {
    wave::DecodeImageFromStream(stream, pixels, header, options);
    ADD_FAILURE() << "decoded";
  } catch (const wave::OutOfMemoryError& e) {
    EXPECT_EQ(e.limit(), wave::OutOfMemoryError::Limit::Memory);
  }
}

// Images whose streams cover the plane, or stop short of it, with the codes
// they cover: every decode entry reports it, ReadCodeCoverage agrees without
// decoding, and asking for the report changes no pixel.
TEST(CodeCoverage, EveryEntryTellsHowFarTheStreamsReach) {
  using S = std::vector<std::uint8_t>;
  constexpr std::uint8_t Z = 0, R = 1, P = 2, N = 3;
  struct Case {
    const char* name;
    Bytes image;
    int channels;
    std::array<std::uint64_t, 3> covered;
  };
  ImageShape colour;
  colour.width = 19;
  colour.height = 7;
  colour.pixelType = wave::kPixelTypeColour;
  // Channel 2 with empty streams: the file keeps its bytes, which a
  // reader leaves after the image.
  wave::WaveHeader cut = HeaderOf(WrittenImage(colour));
  cut.symbolCount[2] = cut.valueCount[2] = 0;
  const Bytes colourCut = WithHeader(WrittenImage(colour), cut);
  const Case cases[] = {
      {"grey as written", WrittenImage({}), 1, {256, 0, 0}},
      {"colour as written", WrittenImage(colour), 3, {133, 133, 133}},
      {"colour whose channel 2 is empty", colourCut, 3, {133, 133, 0}},
      {"symbols end early", CraftedGreyImage(4, 4, 0, 3, S{P, Z, N}, S{5, 3}), 1, {3, 0, 0}},
      {"values end early", CraftedGreyImage(4, 4, 0, 3, S{P, N, P, Z}, S{5}), 1, {1, 0, 0}},
      {"no symbols", CraftedGreyImage(4, 4, 0, 3, S{}, S{1}), 1, {0, 0, 0}},
      {"a run's high part missing", CraftedGreyImage(4, 4, 0, 3, S{P, R}, S{1, 2}), 1,
       {1, 0, 0}},
      {"a run past the plane's end", CraftedGreyImage(4, 4, 0, 3, S{P, R, 1}, S{1, 7}), 1,
       {16, 0, 0}},
      {"a run that stops short", CraftedGreyImage(20, 1, 0, 8, S{P, R, 0}, S{1, 9}), 1,
       {11, 0, 0}},
  };
  for (const Case& c : cases) {
    const TempFile file(c.image);
    const wave::WaveHeader header = HeaderOf(c.image);
    const std::uint64_t n = std::uint64_t{header.width} * header.height;
    const wave::CodeCoverage read = wave::ReadCodeCoverage(file.path());
    for (const Entry& entry : Entries()) {
      SCOPED_TRACE(std::string(c.name) + ", " + entry.name);
      wave::CodeCoverage coverage;
      coverage.covered = {99, 99, 99};
      wave::DecodeOptions options;
      options.coverage = &coverage;
      EXPECT_EQ(entry.decode(c.image, file.path(), options),
                entry.decode(c.image, file.path(), {}));
      EXPECT_EQ(coverage.channels, c.channels);
      EXPECT_EQ(coverage.codesPerChannel, n);
      EXPECT_EQ(coverage.covered, c.covered);
      EXPECT_EQ(read.covered, c.covered);
    }
  }
  // Other pixel types decode nothing and cover nothing.
  Bytes type16 = WrittenImage({});
  type16[7] = 16;
  const TempFile file(type16);
  const wave::CodeCoverage none = wave::ReadCodeCoverage(file.path());
  EXPECT_EQ(none.channels, 0);
  EXPECT_EQ(none.codesPerChannel, 0u);
}

// CountDecodedCodes counts what DecodeCodes writes: the plane's prefix up to
// the first code it leaves untouched, on random streams of every width,
// with runs, missing values and counts that end anywhere.
TEST(CodeCoverage, CountDecodedCodesAgreesWithDecodeCodes) {
  constexpr std::int32_t kUntouched = std::numeric_limits<std::int32_t>::min();
  std::mt19937 random(20);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int32_t bits = 1 + static_cast<std::int32_t>(random() % 8);
    const std::uint32_t width = 1 + random() % 40, height = 1 + random() % 6;
    std::vector<std::uint8_t> symbols(random() % 120), values(random() % 60);
    // Mostly zeros and runs, some signs; high bits set now and then.
    for (auto& s : symbols) s = static_cast<std::uint8_t>((random() % 4) | (random() % 7 == 0 ? 0xF0 : 0));
    for (auto& v : values) v = static_cast<std::uint8_t>(random() % (1u << bits));
    const auto symbolCount = static_cast<std::uint32_t>(random() % (symbols.size() + 1));
    const auto valueCount = static_cast<std::uint32_t>(random() % (values.size() + 1));
    std::vector<std::int32_t> plane(std::size_t{width} * height, kUntouched);
    wave::DecodeCodes(plane, symbols, symbolCount, values, valueCount, width, height, bits);
    std::uint64_t written = 0;
    while (written < plane.size() && plane[written] != kUntouched) ++written;
    ASSERT_EQ(wave::CountDecodedCodes(symbols, symbolCount, values, valueCount, width, height,
                                      bits),
              written)
        << "trial " << trial;
  }
  EXPECT_THROW(wave::CountDecodedCodes({}, 1, {}, 0, 1, 1, 8), std::invalid_argument);
  EXPECT_THROW(wave::CountDecodedCodes({}, 0, {}, 0, 1, 1, 9), std::invalid_argument);
}

}  // namespace
}  // namespace hostile

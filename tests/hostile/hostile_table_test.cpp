// The table of hostile inputs: every row is a .zeq image, most of them
// damaged on purpose, with the outcome the decoder guarantees for it. Each
// row is decoded from memory (DecodeImageFromStream) and from a file
// (DecodeImage, both flavours); both must give that outcome, never more
// working memory than DecodeWorkingMemory announces, and, in the sanitizer
// build, no memory error, leak or undefined behaviour.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "image_builder.hpp"
#include "wave/decode.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace hostile {
namespace {

enum class Outcome {
  Decodes,      // a defined image of width x height pixels
  HeaderOnly,   // no error, the header returned and the pixels untouched
  FormatError,  // refused as an image the decoder cannot hold
  ReadError,    // the image ends early: "Stream-Read-Error", I/O error 100
  OutOfMemory,  // refused before allocating: above the memory limit
};

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::Decodes: return "decodes";
    case Outcome::HeaderOnly: return "header only";
    case Outcome::FormatError: return "format error";
    case Outcome::ReadError: return "read error";
    case Outcome::OutOfMemory: return "out of memory";
  }
  return "?";
}

struct Row {
  std::string name;
  Bytes image;
  Outcome outcome;
  // The decoded pixels equal those of this image (a well-formed original
  // whose damage the decoder must not see).
  const Bytes* samePixelsAs = nullptr;
  // For hand-made grey images: the codes that reading must leave, with
  // kUntouched where decoding does not reach.
  std::optional<std::vector<std::int32_t>> codes = std::nullopt;
};

constexpr std::int32_t kUntouched = 0x7EADBEEF;

// The working-memory bound is checked against the C library's allocator.
// AddressSanitizer's realloc always moves the block, so a buffer shrunk in
// place costs old plus new size for a moment there; the sanitizer build
// checks memory errors instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorLikeProduction = false;
#else
constexpr bool kAllocatorLikeProduction = true;
#endif
// One limit for the whole table, so that its outcomes do not depend on the
// machine's memory.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;

struct Result {
  Outcome outcome = Outcome::Decodes;
  std::string detail;
  wave::PixelBuffer pixels;
  std::uint64_t peak = 0;
};

template <typename Decode>
Result Measure(Decode&& decode) {
  Result r;
  r.pixels = {1, 2, 3};  // a buffer from an earlier image
  ResetAllocationPeak();
  try {
    decode(r.pixels);
    r.outcome = r.pixels == wave::PixelBuffer{1, 2, 3} ? Outcome::HeaderOnly : Outcome::Decodes;
  } catch (const wave::FormatError& e) {
    r.outcome = Outcome::FormatError;
    r.detail = e.what();
  } catch (const wave::OutOfMemoryError& e) {
    r.outcome = Outcome::OutOfMemory;
    r.detail = e.what();
  } catch (const wave::StreamError& e) {
    r.outcome = e.kind() == wave::StreamError::Kind::Read ? Outcome::ReadError
                                                           : Outcome::Decodes;
    r.detail = e.what();
  } catch (const wave::IoError& e) {
    r.outcome = e.code() == wave::io::kReadPastEnd ? Outcome::ReadError : Outcome::Decodes;
    r.detail = e.what();
  }
  r.peak = AllocationPeakSinceReset();
  return r;
}

class TempFile {
 public:
  TempFile()
      : path_(std::filesystem::temp_directory_path() /
              ("wave-hostile-" + std::to_string(::getpid()) + ".zeq")) {}
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string Write(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path_.string();
  }

 private:
  std::filesystem::path path_;
};

wave::PixelBuffer DecodeFromMemory(const Bytes& image) {
  wave::SpanStream stream(image);
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::DecodeOptions options;
  options.maxMemory = kLimit;
  wave::DecodeImageFromStream(stream, pixels, header, options);
  return pixels;
}

// ---- the table ---------------------------------------------------------

struct Bases {
  Bytes grey = WrittenImage({});
  Bytes colour = WrittenImage({.width = 12,
                               .height = 10,
                               .pixelType = wave::kPixelTypeColour,
                               .levels = 1,
                               .bits = {8, 4, 4},
                               .seed = 2});
};

const Bases& Base() {
  static const Bases bases;
  return bases;
}

void AddTruncations(std::vector<Row>& rows, const std::string& what, const Bytes& image) {
  for (std::size_t size = 0; size < image.size(); ++size)
    rows.push_back({what + " cut to " + std::to_string(size) + " bytes",
                    Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)),
                    Outcome::ReadError});
}

void AddCounts(std::vector<Row>& rows, const std::string& what, const Bytes& image) {
  const wave::WaveHeader original = HeaderOf(image);
  const bool grey = original.pixelType == wave::kPixelTypeGrey;
  for (int c = 0; c < 3; ++c) {
    for (const std::uint32_t count : {0u, 1u, 0xFFFFFFFFu}) {
      for (const bool symbols : {true, false}) {
        wave::WaveHeader h = original;
        (symbols ? h.symbolCount : h.valueCount)[c] = count;
        // A grey image reads channel 0 only. Fewer symbols or values than
        // written shift the rest but stay within the image; 2^32 - 1 of
        // them is far more than the image holds.
        Outcome outcome = count == 0xFFFFFFFFu ? Outcome::ReadError : Outcome::Decodes;
        const bool unused = grey && c > 0;
        if (unused) outcome = Outcome::Decodes;
        rows.push_back({what + (symbols ? " symbolCount[" : " valueCount[") +
                            std::to_string(c) + "] = " + std::to_string(count),
                        WithHeader(image, h), outcome, unused ? &image : nullptr});
      }
    }
  }
}

void AddSizes(std::vector<Row>& rows, const std::string& what, const Bytes& image) {
  const wave::WaveHeader original = HeaderOf(image);
  struct Size {
    std::uint16_t width, height;
    Outcome outcome;
  };
  const Size sizes[] = {
      {0, original.height, Outcome::Decodes},
      {original.width, 0, Outcome::Decodes},
      {0, 0, Outcome::Decodes},
      {1, 1, Outcome::Decodes},
      {65535, original.height, Outcome::Decodes},
      {original.width, 65535, Outcome::Decodes},
      {65535, 1, Outcome::Decodes},
      {1, 65535, Outcome::Decodes},
      // 4.3 billion pixels need far more than the limit (or any machine).
      {65535, 65535, Outcome::OutOfMemory},
  };
  for (const Size& s : sizes) {
    wave::WaveHeader h = original;
    h.width = s.width;
    h.height = s.height;
    rows.push_back({what + " as " + std::to_string(s.width) + " x " + std::to_string(s.height),
                    WithHeader(image, h), s.outcome});
  }
}

void AddLevels(std::vector<Row>& rows) {
  for (const std::uint32_t levels : {0u, 16u, 17u, 255u}) {
    for (const std::uint32_t type : {wave::kPixelTypeGrey, wave::kPixelTypeColour}) {
      const Outcome outcome = levels <= 16 ? Outcome::Decodes : Outcome::FormatError;
      rows.push_back({std::string(type == 8 ? "grey" : "colour") + " written with " +
                          std::to_string(levels) + " levels",
                      WrittenImage({.width = 9,
                                    .height = 7,
                                    .pixelType = type,
                                    .levels = levels,
                                    .seed = levels + type}),
                      outcome});
    }
  }
  // The levels field alone changed: the tables no longer match the data.
  for (const std::uint8_t levels : {0, 16, 17, 255}) {
    wave::WaveHeader h = HeaderOf(Base().grey);
    h.levels = levels;
    Bytes image = WithHeader(Base().grey, h);
    if (levels <= 16) {
      // What the shifted bytes decode to is whatever they say; make the
      // scales that the decoder now reads ordinary numbers, so that the row
      // shows the shift itself is handled.
      image.resize(std::max<std::size_t>(image.size(), ScaleOffset(h, 1, 0) + 4096));
      for (std::uint32_t g = 0; g < levels + 2u; ++g) image = WithScale(image, 0, g, 0.5);
    }
    rows.push_back({"grey base with its levels field set to " + std::to_string(levels),
                    image, levels <= 16 ? Outcome::Decodes : Outcome::FormatError});
  }
}

// Well-formed images of shapes where the transform's regions run out
// early: single rows and columns, odd sizes, more levels than the shape
// has room for.
void AddShapes(std::vector<Row>& rows) {
  struct Shape {
    std::uint32_t width, height;
  };
  const Shape shapes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 3},    {1, 9},
                          {9, 1}, {2, 2}, {5, 4}, {4096, 2}, {2, 4096}};
  std::uint32_t seed = 40;
  for (const Shape& shape : shapes) {
    for (const std::uint32_t levels : {0u, 1u, 3u, 16u}) {
      for (const std::uint32_t type : {wave::kPixelTypeGrey, wave::kPixelTypeColour}) {
        rows.push_back({std::string(type == 8 ? "grey " : "colour ") +
                            std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                            " written with " + std::to_string(levels) + " levels",
                        WrittenImage({.width = shape.width,
                                      .height = shape.height,
                                      .pixelType = type,
                                      .levels = levels,
                                      .bits = {8, 3, 1},
                                      .seed = ++seed}),
                        Outcome::Decodes});
      }
    }
  }
}

void AddValueBits(std::vector<Row>& rows) {
  for (const std::uint8_t bits : {0, 9, 255}) {
    wave::WaveHeader h = HeaderOf(Base().grey);
    h.valueBits[0] = bits;
    rows.push_back({"grey valueBits[0] = " + std::to_string(bits), WithHeader(Base().grey, h),
                    Outcome::FormatError});
    h = HeaderOf(Base().grey);
    h.valueBits[1] = bits;
    h.valueBits[2] = bits;
    rows.push_back({"grey valueBits[1,2] = " + std::to_string(bits),
                    WithHeader(Base().grey, h), Outcome::Decodes, &Base().grey});
    for (int c = 0; c < 3; ++c) {
      h = HeaderOf(Base().colour);
      h.valueBits[c] = bits;
      rows.push_back({"colour valueBits[" + std::to_string(c) + "] = " + std::to_string(bits),
                      WithHeader(Base().colour, h), Outcome::FormatError});
    }
  }
}

void AddPixelTypes(std::vector<Row>& rows) {
  for (const std::uint8_t type : {0, 8, 16, 24, 255}) {
    for (const bool fromGrey : {true, false}) {
      const Bytes& image = fromGrey ? Base().grey : Base().colour;
      wave::WaveHeader h = HeaderOf(image);
      h.pixelType = type;
      Outcome outcome = Outcome::HeaderOnly;
      if (type == 8) outcome = Outcome::Decodes;  // a colour image's first channel and more
      // A grey image read as colour lacks two scale tables.
      if (type == 24) outcome = fromGrey ? Outcome::ReadError : Outcome::Decodes;
      rows.push_back({std::string(fromGrey ? "grey" : "colour") + " with pixel type " +
                          std::to_string(type),
                      WithHeader(image, h), outcome,
                      h.pixelType == HeaderOf(image).pixelType ? &image : nullptr});
    }
  }
}

void AddScales(std::vector<Row>& rows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double subnormal = std::numeric_limits<double>::denorm_min();
  const double largest = std::numeric_limits<double>::max();
  const double smallestNormal = std::numeric_limits<double>::min();
  struct Scale {
    const char* name;
    double value;
    Outcome outcome;
  };
  const Scale scales[] = {
      {"NaN", nan, Outcome::FormatError},
      {"-NaN", -nan, Outcome::FormatError},
      {"+Inf", inf, Outcome::FormatError},
      {"-Inf", -inf, Outcome::FormatError},
      {"0", 0.0, Outcome::Decodes},
      {"-0", -0.0, Outcome::Decodes},
      // 1/s is beyond the largest double.
      {"the smallest subnormal", subnormal, Outcome::FormatError},
      {"2^-1024", std::ldexp(1.0, -1024), Outcome::FormatError},
      // The largest subnormal still has a finite reciprocal; codes times it
      // overflow to infinity, and the samples become NaN: pixel 0.
      {"the largest subnormal", std::nextafter(smallestNormal, 0.0), Outcome::Decodes},
      {"the smallest normal", smallestNormal, Outcome::Decodes},
      {"the largest double", largest, Outcome::Decodes},
      {"minus the largest double", -largest, Outcome::Decodes},
  };
  for (const Scale& s : scales) {
    const wave::WaveHeader grey = HeaderOf(Base().grey);
    for (const std::uint32_t entry : {0u, grey.levels + 1u})
      rows.push_back({"grey scale " + std::to_string(entry) + " = " + s.name,
                      WithScale(Base().grey, 0, entry, s.value), s.outcome});
    const wave::WaveHeader colour = HeaderOf(Base().colour);
    rows.push_back({"colour channel 2 scale " + std::to_string(colour.levels + 1) + " = " +
                        s.name,
                    WithScale(Base().colour, 2, colour.levels + 1, s.value), s.outcome});
  }
}

std::vector<std::int32_t> Codes(std::size_t n, std::vector<std::int32_t> head) {
  head.resize(n, kUntouched);
  return head;
}

void AddStreams(std::vector<Row>& rows) {
  using S = std::vector<std::uint8_t>;
  constexpr std::uint8_t Z = 0, R = 1, P = 2, N = 3;
  struct Crafted {
    const char* name;
    std::uint32_t width, height;
    std::int32_t bits;
    S symbols, values;
    std::vector<std::int32_t> codes;  // then untouched to the end
  };
  const std::vector<std::int32_t> zeros16(16, 0);
  const Crafted crafted[] = {
      {"symbols end early", 4, 4, 3, {P, Z, N}, {5, 3}, {5, 0, -3}},
      {"values end early", 4, 4, 3, {P, N, P, Z}, {5}, {5}},
      {"no symbols", 4, 4, 3, {}, {1, 2, 3}, {}},
      {"a run whose high part is missing", 4, 4, 3, {P, R}, {1, 2}, {1}},
      {"a run whose value is missing", 4, 4, 3, {P, R, Z}, {1}, {1}},
      {"a run that passes the plane's end", 4, 4, 3, {P, R, 1}, {1, 7}, {1, 0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0}},
      {"a run longer than the plane", 4, 4, 8, {R, 3}, {255}, zeros16},
      {"a run of 1024 in a 1 x 1 plane", 1, 1, 8, {R, 3, P}, {255, 9}, {0}},
      {"symbols run past the plane", 2, 2, 2, {P, P, P, P, P, P, N, N}, {1, 2, 3, 1, 2, 3, 1, 2},
       {1, 2, 3, 1}},
      {"values left over", 2, 1, 8, {N, P}, {200, 100, 7, 7, 7}, {-200, 100}},
      {"the value width's largest magnitude", 3, 1, 1, {N, P, N}, {1, 1, 1}, {-1, 1, -1}},
  };
  for (const Crafted& c : crafted) {
    rows.push_back({std::string("stream: ") + c.name,
                    CraftedGreyImage(c.width, c.height, 0, c.bits, c.symbols, c.values),
                    Outcome::Decodes, nullptr, Codes(std::size_t{c.width} * c.height, c.codes)});
  }
}

void AddOthers(std::vector<Row>& rows) {
  for (const bool grey : {true, false}) {
    const Bytes& base = grey ? Base().grey : Base().colour;
    const std::string what = grey ? "grey" : "colour";
    rows.push_back({what + " as written", base, Outcome::Decodes});
    Bytes longer = base;
    for (int i = 0; i < 100; ++i) longer.push_back(static_cast<std::uint8_t>(i * 37));
    rows.push_back({what + " with 100 bytes after its end", longer, Outcome::Decodes, &base});
    Bytes otherMagic = base;
    otherMagic[0] = 'X';
    rows.push_back({what + " with another magic", otherMagic, Outcome::Decodes, &base});
  }
  rows.push_back({"empty", {}, Outcome::ReadError});
  rows.push_back({"a header of zeros", Bytes(36, 0), Outcome::HeaderOnly});
}

std::vector<Row> Table() {
  std::vector<Row> rows;
  AddTruncations(rows, "grey", Base().grey);
  AddTruncations(rows, "colour", Base().colour);
  AddCounts(rows, "grey", Base().grey);
  AddCounts(rows, "colour", Base().colour);
  AddSizes(rows, "grey", Base().grey);
  AddSizes(rows, "colour", Base().colour);
  AddLevels(rows);
  AddShapes(rows);
  AddValueBits(rows);
  AddPixelTypes(rows);
  AddScales(rows);
  AddStreams(rows);
  AddOthers(rows);
  return rows;
}

// ---- the test ------------------------------------------------------------

TEST(HostileInputs, EveryRowEndsAsTheTableSays) {
  TempFile file;
  const std::vector<Row> rows = Table();
  std::uint64_t worstPeak = 0;
  std::string worstRow;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const wave::WaveHeader header =
        row.image.size() >= wave::kWaveHeaderSize ? HeaderOf(row.image) : wave::WaveHeader{};
    const std::string path = file.Write(row.image);
    wave::DecodeOptions options;
    options.maxMemory = kLimit;

    Result results[3];
    results[0] = Measure([&](wave::PixelBuffer& pixels) {
      wave::SpanStream stream(row.image);
      wave::WaveHeader h;
      wave::DecodeImageFromStream(stream, pixels, h, options);
      if (h != header) throw std::logic_error("header not returned");
    });
    for (const wave::Flavour flavour : {wave::Flavour::Full, wave::Flavour::Lite}) {
      options.flavour = flavour;
      results[flavour == wave::Flavour::Full ? 1 : 2] = Measure([&](wave::PixelBuffer& pixels) {
        wave::WaveHeader h;
        wave::DecodeImage(pixels, h, path, /*allocate=*/true, options);
        if (h != header) throw std::logic_error("header not returned");
      });
    }

    const std::uint64_t allowed = wave::DecodeWorkingMemory(header) +
                                  4 * std::uint64_t{header.width} * header.height + (64 << 10);
    for (const Result& r : results) {
      EXPECT_EQ(std::string(Name(r.outcome)), Name(row.outcome)) << r.detail;
      if (kAllocatorLikeProduction) {
        EXPECT_LE(r.peak, allowed);
      }
      if (r.peak > worstPeak) {
        worstPeak = r.peak;
        worstRow = row.name;
      }
    }
    if (row.outcome == Outcome::Decodes) {
      const std::uint64_t n = std::uint64_t{header.width} * header.height;
      EXPECT_EQ(results[0].pixels.size(), header.pixelType == wave::kPixelTypeColour ? 4 * n : n);
      EXPECT_TRUE(results[0].pixels == results[1].pixels) << "memory and file decode alike";
      EXPECT_TRUE(results[1].pixels == results[2].pixels) << "both flavours decode alike";
      if (row.samePixelsAs) {
        EXPECT_TRUE(results[0].pixels == DecodeFromMemory(*row.samePixelsAs));
      }
    }
    if (row.codes) {
      std::vector<std::int32_t> codes(row.codes->size(), kUntouched);
      std::vector<double> scales(header.levels + 2u);
      wave::SpanStream stream(row.image);
      wave::ReadWaveStream(stream, codes, {}, {}, scales, {}, {});
      EXPECT_EQ(codes, *row.codes);
    }
  }
  std::printf("hostile table: %zu rows; most memory at once: %llu bytes (%s)\n", rows.size(),
              static_cast<unsigned long long>(worstPeak), worstRow.c_str());
  RecordProperty("rows", static_cast<int>(rows.size()));
  RecordProperty("peak_bytes", std::to_string(worstPeak));
}

TEST(HostileInputs, DefaultLimitRefusesTheLargestImage) {
  // No machine this runs on holds the 26 GB that decoding 65535 x 65535
  // colour pixels takes (17 GB of them the pixels); the default limit is
  // half the physical memory.
  wave::WaveHeader h = HeaderOf(Base().colour);
  h.width = h.height = 65535;
  ASSERT_GT(wave::DecodeWorkingMemory(h) + 4 * std::uint64_t{h.width} * h.height,
            std::uint64_t{24} << 30);
  const Bytes image = WithHeader(Base().colour, h);
  wave::SpanStream stream(image);
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  ResetAllocationPeak();
  EXPECT_THROW(wave::DecodeImageFromStream(stream, pixels, header), wave::OutOfMemoryError);
  EXPECT_LT(AllocationPeakSinceReset(), 4096u) << "refused before allocating";
  EXPECT_GT(wave::DefaultDecodeMemoryLimit(), std::uint64_t{64} << 20);
}

TEST(HostileInputs, LimitIsWhereTheWorkingMemoryIs) {
  const Bytes& image = Base().colour;
  const wave::WaveHeader h = HeaderOf(image);
  const std::uint64_t need = wave::DecodeWorkingMemory(h) + 4 * std::uint64_t{h.width} * h.height;
  for (const std::uint64_t limit : {need - 1, need}) {
    wave::SpanStream stream(image);
    wave::PixelBuffer pixels;
    wave::WaveHeader header;
    wave::DecodeOptions options;
    options.maxMemory = limit;
    if (limit < need) {
      EXPECT_THROW(wave::DecodeImageFromStream(stream, pixels, header, options),
                   wave::OutOfMemoryError);
    } else {
      EXPECT_NO_THROW(wave::DecodeImageFromStream(stream, pixels, header, options));
    }
  }
}

}  // namespace
}  // namespace hostile

// The library's Encode: every kind of target reaches what it asks for and
// reports the choices the file holds; the explicit road writes EncodeImage's
// bytes; pixels held or asked for by rows, and a file, a stream or a byte
// vector, all give the same bytes; thread counts do not change them; and
// settings out of range are refused before anything is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imageio/image.hpp"
#include "wave/wave.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kPhoto = WAVE_SOURCE_DIR "/samples/astronaut.png";

// A corner of the photograph (odd sides, so that the groups are uneven).
imageio::Image Photo(bool grey, std::uint32_t width = 203, std::uint32_t height = 171) {
  imageio::Image full = imageio::LoadImage(kPhoto);
  if (grey) full = imageio::ToGrey(full);
  imageio::Image image;
  image.width = width;
  image.height = height;
  image.channels = full.channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = full.samples.data() + std::size_t{y} * full.width * full.channels;
    image.samples.insert(image.samples.end(), row, row + std::size_t{width} * full.channels);
  }
  return image;
}

// A narrow picture many strips tall (the photograph's first columns, its
// rows down and up again): the search measures its trials on a few strips.
imageio::Image TallPhoto(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kRows = 384;  // the photograph's
  const imageio::Image photo = Photo(false, width, kRows);
  imageio::Image image;
  image.width = width;
  image.height = height;
  image.channels = photo.channels;
  const std::size_t rowBytes = std::size_t{width} * photo.channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t turn = y % (2 * kRows);
    const std::uint32_t source = turn < kRows ? turn : 2 * kRows - 1 - turn;
    const auto* row = photo.samples.data() + source * rowBytes;
    image.samples.insert(image.samples.end(), row, row + rowBytes);
  }
  return image;
}

wave::EncodeInput Held(const imageio::Image& image) {
  wave::EncodeInput input;
  input.width = image.width;
  input.height = image.height;
  input.pixelType = image.IsGrey() ? wave::kPixelTypeGrey : wave::kPixelTypeColour;
  input.pixels = image.samples;
  return input;
}

wave::EncodeInput Sourced(const imageio::Image& image) {
  wave::EncodeInput input = Held(image);
  input.pixels = {};
  const std::size_t rowBytes = std::size_t{image.width} * image.channels;
  input.rows = [&image, rowBytes](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
    std::copy_n(image.samples.data() + first * rowBytes, count * rowBytes, out);
  };
  return input;
}

struct Encoded {
  wave::EncodeResult result;
  std::vector<std::uint8_t> file;
};

Encoded EncodeToBytes(const wave::EncodeInput& input, const wave::EncodeSettings& settings) {
  Encoded e;
  e.result = wave::Encode(input, settings, wave::EncodeOutput::Bytes(e.file));
  return e;
}

// PSNR of the file's decode against the image, as zeq compare works it out.
double DecodedPsnr(const std::vector<std::uint8_t>& file, const imageio::Image& image) {
  wave::SpanStream stream(file);
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::DecodeImageFromStream(stream, pixels, header);
  double sum = 0;
  const std::size_t n = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint32_t c = 0; c < image.channels; ++c) {
      const int decoded = image.channels == 1 ? pixels[i] : pixels[4 * i + 2 - c];
      const double d = decoded - image.samples[i * image.channels + c];
      sum += d * d;
    }
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n * image.channels)));
}

std::vector<std::uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/encode_" + std::to_string(::getpid()) + "_" + name;
}

TEST(Encode, EveryTargetReachesWhatItAsksAndReportsItsChoices) {
  for (bool grey : {false, true}) {
    const imageio::Image image = Photo(grey);
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    const std::string kind = grey ? "grey" : "colour";

    wave::EncodeSettings size;
    size.target = wave::EncodeTarget::Size;
    size.size = 4000;
    size.measurePsnr = true;
    const Encoded sized = EncodeToBytes(Held(image), size);
    EXPECT_EQ(sized.result.size, sized.file.size()) << kind;
    EXPECT_LE(sized.file.size(), 4000u) << kind;
    EXPECT_GE(sized.file.size(), 4000u * 0.97) << kind;
    ASSERT_TRUE(sized.result.psnr) << kind;
    EXPECT_DOUBLE_EQ(*sized.result.psnr, DecodedPsnr(sized.file, image)) << kind;

    wave::EncodeSettings bpp;
    bpp.target = wave::EncodeTarget::BitsPerPixel;
    bpp.bitsPerPixel = 1.25;
    const Encoded perPixel = EncodeToBytes(Held(image), bpp);
    const auto bytes = static_cast<std::uint64_t>(std::floor(1.25 * pixels / 8));
    EXPECT_LE(perPixel.file.size(), bytes) << kind;
    EXPECT_GE(perPixel.file.size(), bytes * 0.97) << kind;
    EXPECT_FALSE(perPixel.result.psnr) << kind;  // not asked for

    wave::EncodeSettings psnr;
    psnr.target = wave::EncodeTarget::Psnr;
    psnr.psnr = 34;
    psnr.measurePsnr = true;
    const Encoded reached = EncodeToBytes(Held(image), psnr);
    EXPECT_GE(DecodedPsnr(reached.file, image), 34) << kind;
    EXPECT_LE(DecodedPsnr(reached.file, image), 34.2) << kind;
    EXPECT_DOUBLE_EQ(*reached.result.psnr, DecodedPsnr(reached.file, image)) << kind;

    // Quality: the choices reported are the file's header's.
    wave::EncodeSettings quality;
    quality.quality = 60;
    const Encoded q = EncodeToBytes(Held(image), quality);
    EXPECT_EQ(q.result.levels, q.file[8]) << kind;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(q.result.bits[c], q.file[33 + c]) << kind << c;
    if (grey) {
      EXPECT_EQ(q.result.bits[1], 0);
    }
    EXPECT_GT(q.result.slope, 0) << kind;
    EXPECT_EQ(q.result.threshold, 0) << kind;
    // A higher quality makes a larger, better file.
    quality.quality = 85;
    const Encoded finer = EncodeToBytes(Held(image), quality);
    EXPECT_GT(finer.file.size(), q.file.size()) << kind;
    EXPECT_GT(DecodedPsnr(finer.file, image), DecodedPsnr(q.file, image) + 2) << kind;

    // The choices the caller fixes are the file's.
    wave::EncodeSettings fixed = size;
    fixed.levels = 2;
    fixed.bits = {5};
    const Encoded f = EncodeToBytes(Held(image), fixed);
    EXPECT_EQ(f.file[8], 2);
    EXPECT_EQ(f.file[33], 5);
    if (!grey) {
      EXPECT_EQ(f.file[34], 5);
      EXPECT_EQ(f.file[35], 5);
    }
  }
}

// Also on a picture tall enough that the level counts are compared by
// their trials: both counts fall short, and the message says how near the
// nearer one comes.
TEST(Encode, TargetsNoFileReachesAreTargetErrors) {
  for (const imageio::Image& image : {Photo(false), TallPhoto(24, 2100)}) {
    std::vector<std::uint8_t> file = {1, 2, 3};
    wave::EncodeSettings size;
    size.target = wave::EncodeTarget::Size;
    size.size = 100;
    try {
      wave::Encode(Held(image), size, wave::EncodeOutput::Bytes(file));
      ADD_FAILURE() << image.height << " rows: no TargetError";
    } catch (const wave::TargetError& e) {
      EXPECT_NE(std::string(e.what()).find("the smallest file this image takes is "),
                std::string::npos)
          << e.what();
    }
    wave::EncodeSettings psnr;
    psnr.target = wave::EncodeTarget::Psnr;
    psnr.psnr = 95;
    try {
      wave::Encode(Held(image), psnr, wave::EncodeOutput::Bytes(file));
      ADD_FAILURE() << image.height << " rows: no TargetError";
    } catch (const wave::TargetError& e) {
      EXPECT_NE(std::string(e.what()).find("the best this image reaches is "), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(file, (std::vector<std::uint8_t>{1, 2, 3}));  // nothing written
  }
}

// The explicit road is EncodeImage's file, byte for byte, defaults included.
TEST(Encode, ExplicitRoadWritesEncodeImagesBytes) {
  struct Case {
    bool grey;
    std::optional<std::uint32_t> levels;
    std::vector<std::int32_t> bits;
    std::optional<double> threshold;
    std::uint32_t plainLevels;
    std::array<std::int32_t, 3> plainBits;
    double plainThreshold;
  };
  const Case cases[] = {
      {false, {}, {}, {}, 5, {8, 7, 7}, 4.0},
      {false, 3, {6, 4, 5}, 0.0, 3, {6, 4, 5}, 0.0},
      {false, 0, {3}, 12.5, 0, {3, 3, 3}, 12.5},
      {true, {}, {}, {}, 5, {8, 0, 0}, 4.0},
      {true, 6, {2}, 1.0, 6, {2, 0, 0}, 1.0},
  };
  for (const Case& c : cases) {
    const imageio::Image image = Photo(c.grey);
    wave::EncodeSettings settings;
    settings.target = wave::EncodeTarget::Explicit;
    settings.levels = c.levels;
    settings.bits = c.bits;
    settings.threshold = c.threshold;
    settings.measurePsnr = true;
    const Encoded e = EncodeToBytes(Held(image), settings);
    const std::string plain = TempPath("plain.zeq");
    wave::EncodeImage(plain, image.samples, image.width, image.height,
                      c.grey ? wave::kPixelTypeGrey : wave::kPixelTypeColour, c.plainLevels,
                      c.plainBits[0], c.plainBits[1], c.plainBits[2], c.plainThreshold);
    EXPECT_EQ(e.file, Slurp(plain)) << "grey " << c.grey << " levels " << c.plainLevels;
    fs::remove(plain);
    EXPECT_EQ(e.result.size, e.file.size());
    EXPECT_EQ(e.result.levels, c.plainLevels);
    EXPECT_EQ(e.result.bits, c.plainBits);
    EXPECT_EQ(e.result.threshold, c.plainThreshold);
    EXPECT_DOUBLE_EQ(*e.result.psnr, DecodedPsnr(e.file, image));
  }
}

// Held pixels or rows, and a file, a stream or a vector: the same bytes,
// and the same result.
TEST(Encode, InputsAndOutputsGiveTheSameBytes) {
  const imageio::Image image = Photo(false);
  for (const wave::EncodeTarget target : {wave::EncodeTarget::Quality, wave::EncodeTarget::Explicit}) {
    wave::EncodeSettings settings;
    settings.target = target;
    settings.measurePsnr = true;
    const Encoded held = EncodeToBytes(Held(image), settings);
    const Encoded rows = EncodeToBytes(Sourced(image), settings);
    EXPECT_EQ(held.file, rows.file);
    EXPECT_EQ(held.result.psnr, rows.result.psnr);

    const std::string path = TempPath("out.zeq");
    const wave::EncodeResult toFile =
        wave::Encode(Sourced(image), settings, wave::EncodeOutput::File(path));
    EXPECT_EQ(Slurp(path), held.file);
    EXPECT_EQ(toFile.size, held.result.size);
    EXPECT_EQ(toFile.psnr, held.result.psnr);
    fs::remove(path);

    // A stream that held a longer file is written from its start.
    wave::MemoryStream stream(std::vector<std::uint8_t>(held.file.size() + 10, 0xAB));
    const wave::EncodeResult toStream =
        wave::Encode(Held(image), settings, wave::EncodeOutput::Stream(stream));
    EXPECT_TRUE(std::equal(held.file.begin(), held.file.end(), stream.bytes().begin()));
    EXPECT_EQ(toStream.psnr, held.result.psnr);
  }
}

TEST(Encode, ProgressRisesToOneOnTheCallersThread) {
  const imageio::Image image = Photo(true);
  for (const wave::EncodeTarget target : {wave::EncodeTarget::Size, wave::EncodeTarget::Explicit}) {
    std::vector<double> seen;
    wave::EncodeSettings settings;
    settings.target = target;
    settings.size = 3000;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    settings.progress = [&](double done) {
      seen.push_back(done);
      elsewhere |= std::this_thread::get_id() != caller;
    };
    EncodeToBytes(Held(image), settings);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0);
    EXPECT_EQ(seen.back(), 1);
    EXPECT_FALSE(elsewhere);
  }
}

// Every refusal names the field and its range, and comes before the output
// is touched.
TEST(Encode, SettingsOutOfRangeAreRefusedBeforeAnyWork) {
  const imageio::Image image = Photo(false, 40, 24);
  const std::string path = TempPath("refused.zeq");
  struct Case {
    std::string message;
    std::function<void(wave::EncodeInput&, wave::EncodeSettings&)> change;
  };
  using T = wave::EncodeTarget;
  const Case cases[] = {
      {"Encode: settings.quality must be 0..100", [](auto&, auto& s) { s.quality = 100.5; }},
      {"Encode: settings.quality must be 0..100", [](auto&, auto& s) { s.quality = NAN; }},
      {"Encode: settings.size must be 1 or more bytes",
       [](auto&, auto& s) { s.target = T::Size; }},
      {"Encode: settings.bitsPerPixel must be above 0 and at most 1e6",
       [](auto&, auto& s) { s.target = T::BitsPerPixel; s.bitsPerPixel = -1; }},
      {"Encode: settings.psnr must be above 0 and at most 1000 dB",
       [](auto&, auto& s) { s.target = T::Psnr; s.psnr = INFINITY; }},
      {"Encode: settings.target must be Quality, Size, BitsPerPixel, Psnr or Explicit",
       [](auto&, auto& s) { s.target = static_cast<T>(9); }},
      {"Encode: settings.levels must be 0..3 for a 40 x 24 image",
       [](auto&, auto& s) { s.levels = 4; }},
      {"Encode: settings.bits must be 1..8", [](auto&, auto& s) { s.bits = {8, 0, 7}; }},
      {"Encode: settings.bits must hold 0, 1 or 3 widths for a colour image",
       [](auto&, auto& s) { s.bits = {8, 7}; }},
      {"Encode: settings.threshold goes with the explicit target only",
       [](auto&, auto& s) { s.threshold = 2.0; }},
      {"Encode: settings.threshold must be 0 or more, finite",
       [](auto&, auto& s) { s.target = T::Explicit; s.threshold = -1.0; }},
      {"Encode: settings.threads must be 0..1024", [](auto&, auto& s) { s.threads = 1025; }},
      {"Encode: settings.effort must be 0..4", [](auto&, auto& s) { s.effort = 5; }},
      {"Encode: settings.effort must be 0..4", [](auto&, auto& s) { s.effort = -1; }},
      {"Encode: settings.effort goes with a rate-controlled target only",
       [](auto&, auto& s) { s.target = T::Explicit; s.effort = 1; }},
      {"Encode: image.pixelType must be 8 (grey) or 24 (colour)",
       [](auto& i, auto&) { i.pixelType = 32; }},
      {"Encode: image.width and image.height must be 2..65535",
       [](auto& i, auto&) { i.height = 1; }},
      {"Encode: image.pixels must hold width x height x 3 bytes",
       [](auto& i, auto&) { i.pixels = i.pixels.first(i.pixels.size() - 1); }},
  };
  for (const Case& c : cases) {
    wave::EncodeInput input = Held(image);
    wave::EncodeSettings settings;
    bool progressed = false;
    settings.progress = [&](double) { progressed = true; };
    c.change(input, settings);
    try {
      wave::Encode(input, settings, wave::EncodeOutput::File(path));
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(path)) << c.message;
    EXPECT_FALSE(progressed) << c.message;
  }
  // Exactly one output.
  std::vector<std::uint8_t> bytes;
  wave::EncodeOutput two = wave::EncodeOutput::Bytes(bytes);
  two.fileName = path;
  EXPECT_THROW(wave::Encode(Held(image), {}, two), std::invalid_argument);
  EXPECT_THROW(wave::Encode(Held(image), {}, wave::EncodeOutput{}), std::invalid_argument);
  EXPECT_FALSE(fs::exists(path));
}

// Above effort 0 every target still holds: a size its bytes, a PSNR its
// decibels; the size's file decodes better and the PSNR's is smaller than
// the search alone makes them; rows and threads give the same bytes.
TEST(Encode, EffortKeepsEveryTargetAndGains) {
  for (bool grey : {false, true}) {
    const imageio::Image image = Photo(grey, 120, 97);
    const std::string kind = grey ? "grey" : "colour";
    wave::EncodeSettings size;
    size.target = wave::EncodeTarget::Size;
    size.size = 2500;
    const Encoded plain = EncodeToBytes(Held(image), size);
    size.effort = 2;
    size.measurePsnr = true;
    const Encoded worked = EncodeToBytes(Held(image), size);
    EXPECT_LE(worked.file.size(), 2500u) << kind;
    EXPECT_GT(DecodedPsnr(worked.file, image), DecodedPsnr(plain.file, image)) << kind;
    EXPECT_DOUBLE_EQ(*worked.result.psnr, DecodedPsnr(worked.file, image)) << kind;
    size.threads = 1;
    EXPECT_EQ(EncodeToBytes(Sourced(image), size).file, worked.file) << kind;

    wave::EncodeSettings psnr;
    psnr.target = wave::EncodeTarget::Psnr;
    psnr.psnr = 33;
    const Encoded reached = EncodeToBytes(Held(image), psnr);
    psnr.effort = 2;
    const Encoded smaller = EncodeToBytes(Held(image), psnr);
    EXPECT_GE(DecodedPsnr(smaller.file, image), 33) << kind;
    EXPECT_LE(smaller.file.size(), reached.file.size()) << kind;
  }
}

TEST(Encode, MemoryBelowWhatTheSearchNeedsIsRefused) {
  const imageio::Image image = Photo(false);
  wave::EncodeSettings settings;
  settings.memoryLimit = 1 << 20;
  std::vector<std::uint8_t> file;
  EXPECT_THROW(wave::Encode(Held(image), settings, wave::EncodeOutput::Bytes(file)),
               wave::OutOfMemoryError);
  EXPECT_TRUE(file.empty());
}

TEST(Encode, DeepestLevels) {
  EXPECT_EQ(wave::DeepestLevels(1, 100), -1);
  EXPECT_EQ(wave::DeepestLevels(2, 2), 0);
  EXPECT_EQ(wave::DeepestLevels(4, 5), 1);
  EXPECT_EQ(wave::DeepestLevels(203, 171), 6);
  EXPECT_EQ(wave::DeepestLevels(65535, 65535), 14);
  EXPECT_EQ(wave::DeepestLevels(1u << 20, 1u << 20), 16);  // the decoder's tables
}

}  // namespace

namespace {

// On a picture tall enough that the trials are measured on a few strips,
// size and PSNR targets decide the level count by refined trials instead
// of making both counts' files: what they keep is as good as the better of
// the files each count makes alone (a size: no more than 0.05 dB below it;
// a PSNR: at most 1% larger), and where they keep the deeper count, which
// they search first, it is that count's file.
TEST(Encode, TargetsOfATallPictureKeepTheBetterLevelCount) {
  struct Case {
    std::uint32_t width;
    wave::EncodeTarget target;
    double value;  // bytes or dB
  };
  for (const Case& c : {Case{48, wave::EncodeTarget::Size, 3000},
                        Case{48, wave::EncodeTarget::Size, 9000},
                        Case{40, wave::EncodeTarget::Size, 20000},
                        Case{48, wave::EncodeTarget::Psnr, 27},
                        Case{40, wave::EncodeTarget::Psnr, 36}}) {
    const imageio::Image image = TallPhoto(c.width, 2300);
    wave::EncodeSettings settings;
    settings.target = c.target;
    settings.size = static_cast<std::uint64_t>(c.value);
    settings.psnr = c.value;
    settings.measurePsnr = true;
    const Encoded chosen = EncodeToBytes(Held(image), settings);
    const int deepest = wave::DeepestLevels(image.width, image.height);
    const auto deeper = static_cast<std::uint32_t>(std::min(deepest, 6));
    std::array<Encoded, 2> alone;
    for (std::uint32_t i = 0; i < 2; ++i) {
      wave::EncodeSettings fixed = settings;
      fixed.levels = deeper - i;
      alone[i] = EncodeToBytes(Held(image), fixed);
    }
    const std::string what = std::to_string(c.width) + " wide, target " +
                             std::to_string(static_cast<int>(c.target)) + " at " +
                             std::to_string(c.value) + ": levels " +
                             std::to_string(chosen.result.levels) + ", alone " +
                             std::to_string(alone[0].file.size()) + " bytes " +
                             std::to_string(*alone[0].result.psnr) + " dB and " +
                             std::to_string(alone[1].file.size()) + " bytes " +
                             std::to_string(*alone[1].result.psnr) + " dB";
    ASSERT_TRUE(chosen.result.levels == deeper || chosen.result.levels == deeper - 1) << what;
    if (chosen.result.levels == deeper) {
      EXPECT_EQ(chosen.file, alone[0].file) << what;
    }
    EXPECT_DOUBLE_EQ(*chosen.result.psnr, DecodedPsnr(chosen.file, image)) << what;
    if (c.target == wave::EncodeTarget::Size) {
      EXPECT_LE(chosen.file.size(), settings.size) << what;
      EXPECT_GE(*chosen.result.psnr,
                std::max(*alone[0].result.psnr, *alone[1].result.psnr) - 0.05)
          << what;
    } else {
      EXPECT_GE(*chosen.result.psnr, c.value) << what;
      EXPECT_LE(static_cast<double>(chosen.file.size()),
                1.01 * static_cast<double>(std::min(alone[0].file.size(), alone[1].file.size())))
          << what;
    }
  }
}

// Any thread count gives the same file, for each kind of target; also for
// a picture tall enough that the trials are measured on a few strips.
TEST(Encode, ThreadCountsGiveTheSameBytes) {
  for (const imageio::Image& image : {Photo(false, 203, 300), TallPhoto(40, 2300)}) {
    std::vector<wave::EncodeSettings> cases(3);
    cases[0].quality = 70;
    cases[1].target = wave::EncodeTarget::Size;
    cases[1].size = 6000;
    cases[2].target = wave::EncodeTarget::Psnr;
    cases[2].psnr = 33;
    for (wave::EncodeSettings& settings : cases) {
      settings.threads = 1;
      const Encoded one = EncodeToBytes(Held(image), settings);
      settings.threads = 2;
      const Encoded two = EncodeToBytes(Held(image), settings);
      settings.threads = 5;
      const Encoded five = EncodeToBytes(Held(image), settings);
      EXPECT_EQ(one.file, two.file) << image.height << " rows, target "
                                    << static_cast<int>(settings.target);
      EXPECT_EQ(one.file, five.file) << image.height << " rows, target "
                                     << static_cast<int>(settings.target);
    }
  }
}

}  // namespace

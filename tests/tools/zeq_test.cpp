// The zeq tool, run as a program: encode and decode on the bundled sample,
// the encode road against the library, raw and f64 outputs against the
// decoder, info on a known file, and the error paths with their messages and
// exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/image.hpp"
#include "test_images.hpp"
#include "wave/wave.hpp"
#include "zeq/pictures.hpp"
#include "zeq/quality.hpp"

namespace {

namespace fs = std::filesystem;
using testimages::Bytes;

// The build defines both directories as string literals, which join with the names at compile
// time.
const std::string kZeq = WAVE_BINARY_DIR "/zeq";
const std::string kPhoto = WAVE_SOURCE_DIR "/samples/astronaut.png";
const std::string kSample = WAVE_SOURCE_DIR "/samples/zeqtest.zeq";

// A status of -1 means that the program did not exit normally, for example because a signal ended
// it.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Quotes a string for the shell. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Slurp(const fs::path& path) {
  const Bytes bytes = testimages::ReadFile(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// Gives each test a scratch directory of its own, named after the process id and the test, so
// tests running in parallel processes do not overwrite each other's files. Zeq captures its output
// in the same directory.
class ZeqTool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("zeq_test_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left, so that checks for absent
    // files start from an empty directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs zeq with already quoted arguments.
  RunResult Zeq(const std::string& arguments) const {
    // Both names are reused by each run, so the text is read into the result before the next run
    // replaces it. A test must not use these names for its own files.
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    const std::string command = Quote(kZeq) + " " + arguments + " >" + Quote(out.string()) +
                                " 2>" + Quote(err.string());
    const int raw = std::system(command.c_str());
    RunResult run;
    // std::system returns a wait status, not the exit code; WEXITSTATUS has a meaning only after a
    // normal exit.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
  }

  // Runs zeq and expects success.
  RunResult ZeqOk(const std::string& arguments) const {
    // Also demands an empty stderr, so a run that succeeds with a warning fails here; tests that
    // expect a warning call Zeq instead. The checks are EXPECTs, so the test goes on and still
    // gets the result.
    RunResult run = Zeq(arguments);
    EXPECT_EQ(run.status, 0) << "zeq " << arguments << "\n" << run.err;
    EXPECT_EQ(run.err, "");
    return run;
  }

  fs::path dir_;
};

// The figure over all channels together, in dB; higher means closer.
double Psnr(const imageio::Image& a, const imageio::Image& b) {
  return zeq::MeasureDifference(a, b).overall.psnr;
}

// The value of "key: value" in a tool's output.
std::string Field(const std::string& output, const std::string& key) {
  // Takes the first line that begins with the key, so a key found in the middle of a line does not
  // match: "symbolCount[0]: 4" gives "4" for symbolCount[0]. A missing key gives a text that names
  // it, which then shows up in the failed comparison.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "<no " + key + ">";
}

// Checks quality by lossy round trips against the original photograph, first with the default
// options, then with the finest ones, then in grey. The same zeqFile is overwritten by each
// encode, so every decode or compare must come before the next encode.
TEST_F(ZeqTool, SampleEncodesAndDecodesAboveThePsnrFloor) {
  const imageio::Image photo = imageio::LoadImage(kPhoto);
  const std::string zeqFile = Path("astronaut.zeq"), png = Path("astronaut.png");
  ZeqOk("encode " + Quote(kPhoto) + " " + Quote(zeqFile));
  ZeqOk("decode " + Quote(zeqFile) + " " + Quote(png));
  const imageio::Image decoded = imageio::LoadImage(png);
  // Fatal checks, because the loop below indexes three channels.
  ASSERT_EQ(decoded.width, 384u);
  ASSERT_EQ(decoded.channels, 3u);
  const zeq::Difference d = zeq::MeasureDifference(photo, decoded);
  EXPECT_GE(d.overall.psnr, 40.0);
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_GE(d.perChannel[c].psnr, 38.0) << c;
  // samples holds one byte per channel value, so the bound is a third of the uncompressed pixel
  // data.
  EXPECT_LT(fs::file_size(zeqFile), photo.samples.size() / 3);  // the defaults compress

  // compare reports the same figure, reading the .zeq itself.
  const RunResult compared = ZeqOk("compare " + Quote(kPhoto) + " " + Quote(zeqFile));
  // The tool prints the figure as rounded text, so it is compared with a tolerance; maxDifference
  // is an integer and must match exactly.
  EXPECT_NEAR(std::stod(Field(compared.out, "psnr")), d.overall.psnr, 1e-3);
  EXPECT_EQ(std::stoi(Field(compared.out, "maxDifference")), d.overall.maxDifference);

  // The finest settings keep far more; --grey encodes the luminance.
  ZeqOk("encode " + Quote(kPhoto) + " " + Quote(zeqFile) + " --bits 8 --threshold 0");
  ZeqOk("decode " + Quote(zeqFile) + " " + Quote(Path("fine.ppm")));
  EXPECT_GE(Psnr(photo, imageio::LoadImage(Path("fine.ppm"))), 50.0);
  ZeqOk("encode " + Quote(kPhoto) + " " + Quote(zeqFile) + " --grey");
  ZeqOk("decode " + Quote(zeqFile) + " " + Quote(Path("grey.pgm")));
  const imageio::Image grey = imageio::LoadImage(Path("grey.pgm"));
  ASSERT_EQ(grey.channels, 1u);
  // The reference is the photograph passed through the library's own ToGrey, so the loss of colour
  // does not count as coding error.
  EXPECT_GE(Psnr(imageio::ToGrey(photo), grey), 40.0);
}

// Compares the committed sample with the photograph by PSNR, which tolerates coding loss, and with
// a fresh encode byte by byte, which tolerates nothing.
TEST_F(ZeqTool, BundledSampleShowsThePhotograph) {
  const RunResult info = ZeqOk("info " + Quote(kSample));
  EXPECT_EQ(Field(info.out, "width"), "384");
  EXPECT_EQ(Field(info.out, "pixelType"), "24");
  EXPECT_EQ(Field(info.out, "sizeCheck"), "ok");
  ZeqOk("decode " + Quote(kSample) + " " + Quote(Path("sample.png")));
  EXPECT_GE(Psnr(imageio::LoadImage(kPhoto), imageio::LoadImage(Path("sample.png"))), 40.0);
  // The committed file is what scripts/make-sample makes (same options): a
  // change of the encoder shows here, and the sample is then remade.
  ZeqOk("encode " + Quote(kPhoto) + " " + Quote(Path("remade.zeq")) +
        " --levels 5 --bits 8,7,7 --threshold 4");
  EXPECT_EQ(testimages::ReadFile(Path("remade.zeq")), testimages::ReadFile(kSample))
      << "samples/zeqtest.zeq is stale: run ./scripts/make-sample";
}

// The file that the library's encode road makes from the same image.
void LibraryEncode(const imageio::Image& image, const std::string& path, std::uint32_t levels,
                   std::vector<int> bits, double threshold) {
  // Repeats the tool's encode by direct library calls: split into planes, transform, threshold,
  // quantize, write. The tests compare the two files byte by byte, so the steps and their order
  // have to match those of the tool.
  const std::uint32_t w = image.width, h = image.height;
  const std::size_t n = image.PixelCount();
  std::vector<std::vector<double>> planes(image.channels, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint32_t c = 0; c < image.channels; ++c)
      planes[c][i] = image.samples[i * image.channels + c];
  // Three planes are made even for grey, which uses the first one alone. The scale table of a
  // plane has levels + 2 entries, so level 0 still has two, as in KnownFile.
  std::vector<std::vector<std::int32_t>> codes(3, std::vector<std::int32_t>(n));
  std::vector<std::vector<double>> scales(3, std::vector<double>(levels + 2));
  if (image.channels == 1) {
    // Source and destination are the same plane: the transform works in place.
    wave::ForwardHaar(planes[0], planes[0], w, h, w, h, levels);
    // Runs on the coefficients before they are quantized; a threshold of 0 skips the step
    // altogether.
    if (threshold > 0) wave::ThresholdPlane(planes[0], threshold, w, h, levels);
    wave::QuantizePlane(planes[0], codes[0], w, h, levels, bits[0], scales[0]);
    // Pixel type 8 with empty second and third planes, whose value widths are stored as 0.
    wave::WriteWaveFile(path, codes[0], {}, {}, w, h, 8, levels, scales[0], {}, {}, bits[0], 0, 0);
    return;
  }
  std::vector<std::vector<double>> yuv(3, std::vector<double>(n));
  // The colour road has no ForwardHaar call of its own; the level count goes to this call, and the
  // planes it fills are thresholded directly.
  wave::RgbToYuvPlanes(planes[0], planes[1], planes[2], yuv[0], yuv[1], yuv[2], w, h, w, h,
                       levels);
  if (threshold > 0)
    for (auto& plane : yuv) wave::ThresholdPlane(plane, threshold, w, h, levels);
  wave::QuantizePlanes3(yuv[0], yuv[1], yuv[2], codes[0], codes[1], codes[2], w, h, levels,
                        bits[0], bits[1], bits[2], scales[0], scales[1], scales[2]);
  wave::WriteWaveFile(path, codes[0], codes[1], codes[2], w, h, 24, levels, scales[0], scales[1],
                      scales[2], bits[0], bits[1], bits[2]);
}

// Encodes a small synthetic image with the tool and with LibraryEncode and expects identical
// files, for colour, for grey, for default options and for the different ways of reading a PGM.
// Equal bytes prove more than equal pixels would: header, scales and streams all agree.
TEST_F(ZeqTool, EncodeRunsTheLibrarysEncodeRoad) {
  imageio::Image colour;
  colour.width = 24;
  colour.height = 16;
  colour.channels = 3;
  // A row has 24 * 3 = 72 samples, so i / 72 is the row number and shifts the pattern by 13 from
  // row to row: sample 72 is (2088 + 13) % 256 = 53.
  for (std::uint32_t i = 0; i < 24 * 16 * 3; ++i)
    colour.samples.push_back(static_cast<std::uint8_t>((i * 29 + i / 72 * 13) % 256));
  const imageio::Image grey = imageio::ToGrey(colour);
  // Both formats are lossless, so the tool reads back exactly the samples that LibraryEncode gets
  // from memory.
  imageio::SaveImage(Path("colour.ppm"), colour, imageio::Format::Pnm);
  imageio::SaveImage(Path("grey.png"), grey, imageio::Format::Png);

  ZeqOk("encode " + Quote(Path("colour.ppm")) + " " + Quote(Path("c.zeq")) +
        " --levels 2 --bits 6,5,4 --threshold 1.5");
  LibraryEncode(colour, Path("c-lib.zeq"), 2, {6, 5, 4}, 1.5);
  EXPECT_EQ(testimages::ReadFile(Path("c.zeq")), testimages::ReadFile(Path("c-lib.zeq")));

  // --bits B alone is B for every channel; without --levels and --threshold
  // the defaults: 5 levels or the deepest the size allows, threshold 4.
  ZeqOk("encode " + Quote(Path("colour.ppm")) + " " + Quote(Path("c.zeq")) + " --bits 5");
  // Halving 16 three times leaves 2, the same rule by which an 8 x 8 image takes at most 2 levels.
  LibraryEncode(colour, Path("c-lib.zeq"), 3, {5, 5, 5}, 4.0);  // 16 rows: deepest is 3
  EXPECT_EQ(testimages::ReadFile(Path("c.zeq")), testimages::ReadFile(Path("c-lib.zeq")));

  // A grey image, and a colour one made grey, store 0 as the absent widths.
  ZeqOk("encode " + Quote(Path("grey.png")) + " " + Quote(Path("g.zeq")) +
        " --levels 1 --bits 7 --threshold 0");
  LibraryEncode(grey, Path("g-lib.zeq"), 1, {7}, 0);
  const Bytes greyFile = testimages::ReadFile(Path("g.zeq"));
  EXPECT_EQ(greyFile, testimages::ReadFile(Path("g-lib.zeq")));
  // The header is 36 bytes long: 9 bytes up to the level count, six 4-byte counts, then the three
  // value widths at offsets 33 to 35. The size check is fatal so that the indexing stays in range.
  ASSERT_GE(greyFile.size(), 36u);
  EXPECT_EQ(greyFile[33], 7);
  EXPECT_EQ(greyFile[34], 0);
  EXPECT_EQ(greyFile[35], 0);
  ZeqOk("encode " + Quote(Path("colour.ppm")) + " " + Quote(Path("g2.zeq")) +
        " --grey --levels 1 --bits 7 --threshold 0");
  // Grey made by the tool from the colour file has to equal grey made beforehand by ToGrey.
  EXPECT_EQ(testimages::ReadFile(Path("g2.zeq")), greyFile);

  // An 8-bit PGM/PPM is read row by row as it is encoded; one whose header
  // runs past the first 4 KiB is read whole: the same files.
  imageio::SaveImage(Path("grey.pgm"), grey, imageio::Format::Pnm);
  const Bytes raster(grey.samples.begin(), grey.samples.end());
  // The 5000-byte comment line pushes the size fields and the raster beyond 4096 bytes, while the
  // pixels stay those of grey.pgm.
  testimages::WriteFile(Path("comment.pgm"),
                        testimages::Pnm("P5\n#" + std::string(5000, 'c') + "\n24 16\n255\n", raster));
  // Both inputs run with thresholding off and on, as LibraryEncode leaves the step out at 0; each
  // pair must give the same file as the library.
  for (const char* input : {"grey.pgm", "comment.pgm"}) {
    for (const char* threshold : {"0", "9"}) {
      SCOPED_TRACE(std::string(input) + ", threshold " + threshold);
      ZeqOk("encode " + Quote(Path(input)) + " " + Quote(Path("p.zeq")) +
            " --levels 2 --bits 6 --threshold " + threshold);
      LibraryEncode(grey, Path("p-lib.zeq"), 2, {6}, std::stod(threshold));
      EXPECT_EQ(testimages::ReadFile(Path("p.zeq")), testimages::ReadFile(Path("p-lib.zeq")));
    }
  }
}

// Decodes three files to every output format and checks each against the library's decoder: a
// colour file, a grey one and one with odd sides. The raw pixels are the reference for PNM and
// PNG, and the f64 planes are checked both bit for bit and by packing them into pixels.
TEST_F(ZeqTool, RawPnmPngAndF64HoldTheDecodersOwnPixels) {
  ZeqOk("encode " + Quote(kPhoto) + " " + Quote(Path("c.zeq")) + " --levels 3");
  ZeqOk("encode " + Quote(kPhoto) + " " + Quote(Path("g.zeq")) + " --grey --levels 4");
  // An odd width and height, rows written one by one.
  Bytes raster(37 * 29 * 3);
  // The shift by i % 5 breaks up the regular steps of the product, so neighbouring samples differ
  // irregularly and mixed-up rows or channels would show.
  for (std::size_t i = 0; i < raster.size(); ++i)
    raster[i] = static_cast<std::uint8_t>((i * 7919u) >> (i % 5));
  testimages::WriteFile(Path("odd.ppm"), testimages::Pnm("P6 37 29 255\n", raster));
  ZeqOk("encode " + Quote(Path("odd.ppm")) + " " + Quote(Path("o.zeq")) + " --levels 2");
  for (const char* name : {"c.zeq", "g.zeq", "o.zeq"}) {
    SCOPED_TRACE(name);
    const std::string file = Path(name);
    // The output format follows from the file extension; .bin goes with an explicit --format f64.
    ZeqOk("decode " + Quote(file) + " " + Quote(Path("out.raw")));
    ZeqOk("decode " + Quote(file) + " " + Quote(Path("out.bin")) + " --format f64");
    ZeqOk("decode " + Quote(file) + " " + Quote(Path("out.pnm")));
    ZeqOk("decode " + Quote(file) + " " + Quote(Path("out.png")));

    wave::PixelBuffer pixels;
    wave::WaveHeader header;
    wave::DecodeImage(pixels, header, file, true);
    // The raw output is the decoder's pixel buffer unchanged, with no header and no reordering.
    EXPECT_EQ(testimages::ReadFile(Path("out.raw")), pixels);
    // The PGM/PPM holds the same pixels, R, G, B in that order.
    const imageio::Image image = imageio::LoadImage(Path("out.pnm"));
    // Fatal, since the expected bytes below are built from the header's size.
    ASSERT_EQ(image.width, header.width);
    ASSERT_EQ(image.height, header.height);
    Bytes expected;
    for (std::size_t i = 0; i < std::size_t{header.width} * header.height; ++i) {
      if (header.pixelType == 24) {
        // Colour pixels take four bytes in the order B, G, R and one more that the image files do
        // not hold. For pixel 1 the expected bytes are pixels[6], pixels[5], pixels[4].
        expected.insert(expected.end(), {pixels[4 * i + 2], pixels[4 * i + 1], pixels[4 * i]});
      } else {
        expected.push_back(pixels[i]);
      }
    }
    EXPECT_EQ(image.samples, expected);
    // The PNG, written row by row, holds them too.
    const imageio::Image fromPng = imageio::LoadImage(Path("out.png"));
    EXPECT_EQ(fromPng.width, header.width);
    EXPECT_EQ(fromPng.samples, expected);

    const wave::DecodedSamples samples = wave::DecodeSamples(file);
    const std::size_t n = std::size_t{header.width} * header.height;
    const std::size_t planes = header.pixelType == 24 ? 3 : 1;
    const Bytes f64 = testimages::ReadFile(Path("out.bin"));
    // The f64 file has no header: whole planes follow one another, one for grey or three for
    // colour, with 8 bytes for each sample.
    ASSERT_EQ(f64.size(), planes * n * 8);
    for (std::size_t p = 0; p < planes; ++p) {
      ASSERT_EQ(samples.planes[p].size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits = 0;
        // Rebuilds the little-endian value from its last byte down, whatever the byte order of the
        // host. Sample i of plane p starts at byte (p * n + i) * 8.
        for (int b = 7; b >= 0; --b) bits = (bits << 8) | f64[(p * n + i) * 8 + b];
        // Compares bit patterns rather than doubles, so that 0.0 and -0.0 count as different.
        ASSERT_EQ(bits, std::bit_cast<std::uint64_t>(samples.planes[p][i])) << p << " " << i;
      }
    }
    // Packing the f64 planes gives the raw pixels.
    Bytes packed(planes == 3 ? 4 * n : n);
    if (planes == 3)
      wave::RgbToPixels(samples.planes[0], samples.planes[1], samples.planes[2], packed);
    else
      wave::GreyToBytes(samples.planes[0], packed);
    EXPECT_EQ(packed, pixels);
  }
}

// A 2 x 2 grey file with the codes 5, 0, 0, -3, levels 0 and 3-bit values.
Bytes KnownFile() {
  // Magic, then width 2 and height 2 as little-endian 16-bit numbers, pixel type 8 and level count
  // 0. Tests below patch these bytes by offset: 3 to 6 for the size and 7 for the pixel type.
  Bytes file = {'Z', 'E', 'Q', 2, 0, 2, 0, 8, 0};
  const std::uint32_t counts[6] = {4, 0, 0, 2, 0, 0};
  // Three symbol counts, then three value counts, as little-endian 32-bit numbers at offsets 9 to
  // 32. Four codes need four symbols; the two nonzero ones have a value.
  for (std::uint32_t c : counts)
    for (int b = 0; b < 4; ++b) file.push_back(static_cast<std::uint8_t>(c >> (8 * b)));
  file.insert(file.end(), {3, 0, 0});
  // Level 0 means two scales, stored as the little-endian bits of a double: 16 bytes after the
  // 36-byte header.
  for (double scale : {1.75, 0.7}) {
    const auto bits = std::bit_cast<std::uint64_t>(scale);
    for (int b = 0; b < 8; ++b) file.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
  // One byte of symbols and one of values, as two 3-bit values need 6 bits. The file is thus 36 +
  // 16 + 2 = 54 bytes long.
  file.insert(file.end(), {0xC2, 0x1D});
  return file;
}

// Pins the complete output of info, including the order of its lines, on a file small enough to
// work out by hand, then the wording of sizeCheck for files of the wrong length.
TEST_F(ZeqTool, InfoListsEveryHeaderFieldAndTheDerivedSizes) {
  testimages::WriteFile(Path("known.zeq"), KnownFile());
  const RunResult run = ZeqOk("info " + Quote(Path("known.zeq")));
  // The derived figures follow from the 54 bytes: 54 * 8 / 4 = 108 bits per pixel, and 4 pixel
  // bytes / 54 = 0.07. The working memory is asked of the library instead of being written out, so
  // a change of the decoder's buffers does not break this text.
  EXPECT_EQ(run.out,
            "magic: ZEQ\n"
            "width: 2\n"
            "height: 2\n"
            "pixelType: 8\n"
            "levels: 0\n"
            "symbolCount[0]: 4\n"
            "symbolCount[1]: 0\n"
            "symbolCount[2]: 0\n"
            "valueCount[0]: 2\n"
            "valueCount[1]: 0\n"
            "valueCount[2]: 0\n"
            "valueBits[0]: 3\n"
            "valueBits[1]: 0\n"
            "valueBits[2]: 0\n"
            "kind: grey\n"
            "channels: 1\n"
            "pixels: 4\n"
            "scaleTableBytes: 16\n"
            "symbolBytes[0]: 1\n"
            "valueBytes[0]: 1\n"
            "expectedSize: 54\n"
            "decodeWorkingBytes: " +
                std::to_string(wave::DecodeWorkingMemory(wave::ParseWaveHeader(
                    std::span<const std::uint8_t, 36>(KnownFile().data(), 36)))) +
                "\n"
            "fileSize: 54\n"
            "sizeCheck: ok\n"
            "codesCovered[0]: 4\n"
            "bitsPerPixel: 108.0000\n"
            "compressionRatio: 0.07\n");

  // A cut file and one with bytes appended say so; the header alone suffices.
  Bytes cut = KnownFile();
  // Four bytes less than the 54 expected; the header is still whole, so info succeeds and only
  // notes the shortage.
  cut.resize(50);
  testimages::WriteFile(Path("cut.zeq"), cut);
  EXPECT_EQ(Field(ZeqOk("info " + Quote(Path("cut.zeq"))).out, "sizeCheck"), "4 bytes short");
  Bytes longer = KnownFile();
  longer.insert(longer.end(), 3, 0);
  testimages::WriteFile(Path("long.zeq"), longer);
  EXPECT_EQ(Field(ZeqOk("info " + Quote(Path("long.zeq"))).out, "sizeCheck"),
            "3 bytes after the image");
}

// A file whose streams end before its codes cover the image decodes as
// the library decodes it (the missing codes are zero), with one warning
// per short channel from decode and info; the pixel limit refuses a large
// image by its size and names the option.
TEST_F(ZeqTool, ShortStreamsWarnAndLargeImagesAreRefused) {
  Bytes shortFile = KnownFile();
  // Offset 9 is the low byte of symbolCount[0]; the upper bytes are already 0. The file keeps its
  // length, so the shortage lies in the count and not in the file size.
  shortFile[9] = 2;  // two symbols of four: the codes 5 and 0, then zeros
  testimages::WriteFile(Path("short.zeq"), shortFile);
  const std::string warning = "zeq: " + Path("short.zeq") +
                              ": warning: premature end of the streams of channel 0 (grey): "
                              "they cover 2 of 4 codes; the rest decode as zero\n";
  // Calls Zeq because ZeqOk would reject the warning. Comparing the whole of stderr also proves
  // that the warning comes once, whichever output format is written.
  for (const char* output : {"short.raw", "short.pgm", "short.f64"}) {
    const RunResult run = Zeq("decode " + Quote(Path("short.zeq")) + " " + Quote(Path(output)));
    EXPECT_EQ(run.status, 0) << output;
    EXPECT_EQ(run.err, warning) << output;
  }
  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::DecodeImage(pixels, header, Path("short.zeq"), true);
  // The output is still complete: the pixels that the library decodes from the same short streams.
  EXPECT_EQ(testimages::ReadFile(Path("short.raw")), Bytes(pixels.begin(), pixels.end()));
  const RunResult info = Zeq("info " + Quote(Path("short.zeq")));
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(Field(info.out, "codesCovered[0]"), "2");
  EXPECT_EQ(info.err, warning);

  // The 4-pixel file under limits of 3 and 4 pixels.
  testimages::WriteFile(Path("known.zeq"), KnownFile());
  // The limit is inclusive: 4 pixels are refused under 3 and accepted under 4 further down. The
  // refusal exits with 1, as for other unusable files, and leaves no output.
  const RunResult refused =
      Zeq("decode " + Quote(Path("known.zeq")) + " " + Quote(Path("a.raw")) + " --max-pixels 3");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zeq: " + Path("known.zeq") +
                             ": image of 2 x 2 pixels is above the limit of 3 pixels; "
                             "--max-pixels N raises the limit\n");
  EXPECT_FALSE(fs::exists(Path("a.raw")));
  ZeqOk("decode " + Quote(Path("known.zeq")) + " " + Quote(Path("a.raw")) + " --max-pixels 4");

  // 65535 x 65535 pixels announced by a 54-byte file: refused at once by
  // the default limit; --max-pixels 0 is bad usage.
  Bytes huge = KnownFile();
  // Sets width and height to 0xFFFF each. Their product, 4294836225 pixels, is far above the
  // default limit, while the file itself stays at 54 bytes.
  huge[3] = huge[4] = huge[5] = huge[6] = 0xFF;
  testimages::WriteFile(Path("huge.zeq"), huge);
  const RunResult bomb = Zeq("decode " + Quote(Path("huge.zeq")) + " " + Quote(Path("h.png")));
  EXPECT_EQ(bomb.status, 1);
  EXPECT_EQ(bomb.err, "zeq: " + Path("huge.zeq") +
                          ": image of 65535 x 65535 pixels is above the limit of 268435456 "
                          "pixels; --max-pixels N raises the limit\n");
  const RunResult zero = Zeq("decode " + Quote(Path("huge.zeq")) + " " + Quote(Path("h.png")) +
                             " --max-pixels 0");
  // Bad usage wins over the state of the file: the same input gave status 1 above, but an invalid
  // option value gives 2.
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.err.rfind("zeq: --max-pixels", 0), 0u) << zero.err;
  EXPECT_FALSE(fs::exists(Path("h.png")));
}

TEST_F(ZeqTool, FailuresReportTheirMessageAndExitStatus) {
  testimages::WriteFile(Path("known.zeq"), KnownFile());
  // Cut to 50 bytes the file keeps its header but lacks stream data; cut to 20 it ends inside the
  // 36-byte header, which is why info fails on short.zeq.
  Bytes cut = KnownFile();
  cut.resize(50);
  testimages::WriteFile(Path("cut.zeq"), cut);
  cut.resize(20);
  testimages::WriteFile(Path("short.zeq"), cut);
  Bytes type16 = KnownFile();
  // Offset 7 is the pixel type. With nothing after the header, the expected message about the type
  // must come before any complaint about missing data.
  type16[7] = 16;
  type16.resize(36);
  testimages::WriteFile(Path("type16.zeq"), type16);
  testimages::WriteFile(Path("tiny.pgm"), testimages::Pnm("P5 1 1 255\n", {9}));
  testimages::WriteFile(Path("small.pgm"), testimages::Pnm("P5 8 8 255\n", Bytes(64, 9)));
  // One pixel wider than the 65535 that a 16-bit width can hold; 65536 * 2 = 131072 raster bytes
  // make it a valid PGM.
  testimages::WriteFile(Path("wide.pgm"), testimages::Pnm("P5 65536 2 255\n", Bytes(131072, 9)));
  // The name says PNG but the content does not, so the expected message depends on what the file
  // holds.
  testimages::WriteFile(Path("text.png"), testimages::Pnm("hello", {}));
  const std::string missing = Path("missing.zeq");
  const std::string out = Path("out.png");
  const std::string photo = Quote(kPhoto);

  // One run that has to fail: the arguments, already quoted for the shell, the exit status and the
  // start of the message.
  struct Case {
    std::string arguments;
    int status;
    std::string message;  // a line of stderr starts with it
  };
  // Status 1 stands for files and images that cannot be handled, 2 for bad usage. Messages are
  // given as prefixes, so a row may stop before details that are not pinned. The runs share the
  // output names out.png and x.zeq, which lets the checks after the loop cover them together.
  const Case cases[] = {
      // Files that are missing, cut short or not images.
      {"decode " + Quote(missing) + " " + Quote(out), 1, "zeq: " + missing + ": File not found"},
      {"info " + Quote(missing), 1, "zeq: " + missing + ": File not found"},
      {"decode " + Quote(Path("cut.zeq")) + " " + Quote(out), 1,
       "zeq: " + Path("cut.zeq") + ": Read past end of file"},
      {"info " + Quote(Path("short.zeq")), 1,
       "zeq: " + Path("short.zeq") + ": Read past end of file"},
      {"encode " + Quote(Path("missing.png")) + " " + Quote(Path("x.zeq")), 1,
       "zeq: " + Path("missing.png") + ": File not found"},
      {"compare " + photo + " " + Quote(missing), 1, "zeq: " + missing + ": File not found"},
      {"encode " + Quote(Path("text.png")) + " " + Quote(Path("x.zeq")), 1,
       "zeq: " + Path("text.png") + ": not a PNG, JPEG or binary PGM/PPM image"},
      {"decode " + Quote(Path("known.zeq")) + " " + Quote(Path("no-dir/out.png")), 1,
       "zeq: " + Path("no-dir/out.png") + ": File not found"},
      // A full disk, for the decoder's rows and for the rate-controlled
      // encoder's file.
      {"decode " + Quote(Path("known.zeq")) + " /dev/full --format pnm", 1,
       "zeq: /dev/full: Disk Full"},
      {"encode " + photo + " /dev/full", 1, "zeq: /dev/full: Disk Full"},
      {"decode " + Quote(Path("type16.zeq")) + " " + Quote(out), 1,
       "zeq: " + Path("type16.zeq") + ": pixel type 16 is neither grey (8) nor colour (24)"},
      // Images the format cannot take.
      {"encode " + Quote(Path("tiny.pgm")) + " " + Quote(Path("x.zeq")), 1,
       "zeq: " + Path("tiny.pgm") + ": the image is 1 x 1 pixels; zeq encodes images of at least 2 x 2"},
      {"encode " + Quote(Path("wide.pgm")) + " " + Quote(Path("x.zeq")), 1,
       "zeq: " + Path("wide.pgm") + ": the image is 65536 x 2 pixels; a .zeq image holds at most 65535"},
      {"encode " + Quote(Path("small.pgm")) + " " + Quote(Path("x.zeq")) + " --levels 3", 1,
       "zeq: " + Path("small.pgm") + ": --levels 3 is too deep for this 8 x 8 image: it takes at most 2"},
      {"compare " + photo + " " + Quote(Path("small.pgm")), 1,
       "zeq: the images differ in size"},
      // Bad usage.
      {"", 2, "zeq: A subcommand is required"},
      {"frobnicate", 2, "zeq: unknown verb 'frobnicate': expected encode, decode, info or compare"},
      {"encode " + photo, 2, "zeq: OUTPUT is required"},
      {"encode " + photo + " " + Quote(Path("x.zeq")) + " --bogus", 2,
       "zeq: The following argument was not expected: --bogus"},
      {"encode " + photo + " " + Quote(Path("x.zeq")) + " --bits 9", 2,
       "zeq: --bits: expected B or BY,BU,BV"},
      {"encode " + photo + " " + Quote(Path("x.zeq")) + " --bits 8,7", 2,
       "zeq: --bits: expected B or BY,BU,BV"},
      {"encode " + Quote(Path("small.pgm")) + " " + Quote(Path("x.zeq")) + " --bits 8,7,7", 2,
       "zeq: --bits: the image is grey"},
      {"encode " + photo + " " + Quote(Path("x.zeq")) + " --levels 17", 2, "zeq: --levels"},
      {"encode " + photo + " " + Quote(Path("x.zeq")) + " --levels two", 2, "zeq: --levels"},
      {"encode " + photo + " " + Quote(Path("x.zeq")) + " --threshold -1", 2,
       "zeq: --threshold: expected a number 0 or more, got '-1'"},
      {"encode " + photo + " " + Quote(Path("x.zeq")) + " --threshold nan", 2,
       "zeq: --threshold: expected a number 0 or more, got 'nan'"},
      {"decode " + Quote(Path("known.zeq")) + " " + Quote(Path("out.bmp")), 2,
       "zeq: cannot tell the output format from"},
      {"decode " + Quote(Path("known.zeq")) + " " + Quote(out) + " --format gif", 2,
       "zeq: --format"},
  };
  // The trace names the failing command, as all rows share the same checks.
  for (const Case& c : cases) {
    SCOPED_TRACE("zeq " + c.arguments);
    const RunResult run = Zeq(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // rfind with position 0 tests for a prefix, so the message must open stderr.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    // Errors go to stderr alone; a failed run prints nothing to stdout.
    EXPECT_EQ(run.out, "");
  }
  // Nothing was written by a failed or refused run.
  EXPECT_FALSE(fs::exists(out));
  // A file left by any row that names x.zeq would still be here, since no run in this test is
  // meant to create it.
  EXPECT_FALSE(fs::exists(Path("x.zeq")));
  EXPECT_FALSE(fs::exists(Path("out.bmp")));
}

// --cpu on every verb: a set that runs here gives the reference's bytes, one
// that does not is refused with the reason, and so is a WAVE_CPU that names
// no set.
TEST_F(ZeqTool, EveryVerbTakesCpuAndRefusesSetsThatCannotRunHere) {
  const std::string sample = Quote(kSample);
  // These two files are the yardstick for the loop below and so have to exist before it. The
  // photograph is encoded with the same --threshold 6 there, or the bytes could not match.
  ZeqOk("decode " + sample + " " + Quote(Path("reference.raw")) + " --cpu reference");
  ZeqOk("encode " + Quote(kPhoto) + " " + Quote(Path("reference.zeq")) +
        " --threshold 6 --cpu reference");
  // Goes through all four sets on any machine; whether a set can run here decides which of the two
  // outcomes is expected.
  for (const wave::CpuSet set :
       {wave::CpuSet::Reference, wave::CpuSet::Avx2, wave::CpuSet::Avx512, wave::CpuSet::Neon}) {
    const std::string cpu = std::string(" --cpu ") + wave::CpuSetName(set);
    SCOPED_TRACE(cpu);
    const std::string verbs[] = {
        "decode " + sample + " " + Quote(Path("out.raw")) + cpu,
        "encode " + Quote(kPhoto) + " " + Quote(Path("out.zeq")) + " --threshold 6" + cpu,
        "info " + sample + cpu,
        "compare " + sample + " " + sample + cpu,
    };
    // An unavailable set has to be refused by all four verbs, even by info, with status 2 and the
    // reason that the library gives for it.
    for (const std::string& arguments : verbs) {
      const RunResult run = Zeq(arguments);
      if (wave::CpuSetAvailable(set)) {
        EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
      } else {
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.err.rfind(std::string("zeq: --cpu: ") + wave::CpuSetTitle(set) +
                                    " kernels cannot run here: " + wave::CpuSetMissing(set),
                                0),
                  0u)
            << run.err;
      }
    }
    // Without this, out.raw and out.zeq from an earlier set would be compared again and pass for a
    // set that did not run.
    if (!wave::CpuSetAvailable(set)) continue;
    // Byte equality, not a PSNR bound: the kernel sets must agree exactly in both decoding and
    // encoding.
    EXPECT_EQ(Slurp(Path("out.raw")), Slurp(Path("reference.raw")));
    EXPECT_EQ(Slurp(Path("out.zeq")), Slurp(Path("reference.zeq")));
  }
  // An unknown name on the command line is bad usage, status 2; the same name in the environment,
  // tested next, gives 1.
  const RunResult bogus = Zeq("info " + sample + " --cpu sse2");
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.err.rfind("zeq: --cpu: expected reference, avx2, avx512 or neon", 0), 0u)
      << bogus.err;
  // The child process inherits the variable from this one. It is removed right after the run,
  // before any check, so that later runs in this process are not affected.
  const RunResult named = [&] {
    ::setenv("WAVE_CPU", "sse2", 1);
    RunResult run = Zeq("info " + sample);
    ::unsetenv("WAVE_CPU");
    return run;
  }();
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err.rfind("zeq: WAVE_CPU=sse2 names no kernel set", 0), 0u) << named.err;
}

TEST_F(ZeqTool, HelpAndVersion) {
  // Help is a successful run: it goes to stdout, exits with 0 and leaves stderr empty, all but the
  // first checked by ZeqOk.
  const RunResult help = ZeqOk("encode --help");
  for (const char* option : {"--levels N", "--bits B|BY,BU,BV", "--threshold T", "--grey"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // The default threshold of 4, the value that EncodeRunsTheLibrarysEncodeRoad passes to the
  // library when the option is left out.
  EXPECT_NE(help.out.find("[default: 4]"), std::string::npos);
  const RunResult version = ZeqOk("--version");
  // The tool has no version number of its own here: the text must be the library's, with nothing
  // else printed.
  EXPECT_EQ(version.out, std::string("zeq ") + wave::Version() + "\n");
}

}  // namespace

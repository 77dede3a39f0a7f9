// zeq encode's rate options, run as a program: targets reached, the printed
// PSNR is compare's, choices fixed by --levels and --bits, and the usage and
// target failures with their exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/image.hpp"
#include "wave/encode.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kZeq = WAVE_BINARY_DIR "/zeq";
const std::string kPhoto = WAVE_SOURCE_DIR "/samples/astronaut.png";
// This has to match the photograph's dimensions, because the --bpp bounds are worked out from it:
// 147456 pixels at 1.5 bits each make 27648 bytes.
constexpr std::uint64_t kPixels = 384 * 384;

// A status of -1 means that no normal exit was seen, so it can't be mistaken for an exit code.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Wraps s in single quotes for the shell. A quote inside s closes the string, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Binary mode keeps the encoded bytes unchanged. A file that can't be opened reads as an empty
// string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the rest of the first line that starts with the key, a colon and a space: "psnr: 37.52"
// gives "37.52". Calling rfind from position 0 matches at the line's start only. A missing key
// gives a marker text, on which std::stod throws.
std::string Field(const std::string& output, const std::string& key) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "<no " + key + ">";
}

// Each test gets its own directory, and every run of the program goes through Zeq, which leaves
// its output there. Encode always writes the same out.zeq, so a test must take a file's size, PSNR
// or bytes before it encodes again.
class ZeqRate : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::path(testing::TempDir()) /
           ("zeq_rate_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  RunResult Zeq(const std::string& arguments) const {
    const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    const std::string command = Quote(kZeq) + " " + arguments + " >" + Quote(out.string()) +
                                " 2>" + Quote(err.string());
    // std::system returns a wait status, not the exit code, so the code has to be unpacked before
    // it is compared with 1 or 2.
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
  }
  // The options are left unquoted so that the shell splits them into separate arguments. Only the
  // paths are quoted.
  RunResult Encode(const std::string& options) const {
    return Zeq("encode " + Quote(kPhoto) + " " + Quote(Path("out.zeq")) + " " + options);
  }
  double ComparedPsnr() const {
    const RunResult run = Zeq("compare " + Quote(kPhoto) + " " + Quote(Path("out.zeq")));
    return std::stod(Field(run.out, "psnr"));
  }

  fs::path dir_;
};

TEST_F(ZeqRate, SizeAndBppTargetsAndThePrintedPsnr) {
  const RunResult sized = Encode("--size 30000 --print-psnr");
  ASSERT_EQ(sized.status, 0) << sized.err;
  EXPECT_EQ(sized.err, "");
  const auto bytes = fs::file_size(Path("out.zeq"));
  EXPECT_LE(bytes, 30000u);
  // The 3% allowance puts the lower bound at 29100 bytes.
  EXPECT_GE(bytes, 30000u * 0.97);
  // The printed figure is compare's, to the digit.
  EXPECT_EQ(Field(sized.out, "psnr"), Field(Zeq("compare " + Quote(kPhoto) + " " +
                                                Quote(Path("out.zeq"))).out,
                                            "psnr"));

  ASSERT_EQ(Encode("--bpp 1.5").status, 0);
  EXPECT_LE(fs::file_size(Path("out.zeq")), kPixels * 1.5 / 8);
  // Here the file must lie between 26818.56 and 27648 bytes.
  EXPECT_GE(fs::file_size(Path("out.zeq")), kPixels * 1.5 / 8 * 0.97);
}

TEST_F(ZeqRate, PsnrAndQualityTargets) {
  ASSERT_EQ(Encode("--psnr 37.5").status, 0);
  const double psnr = ComparedPsnr();
  EXPECT_GE(psnr, 37.5);
  EXPECT_LE(psnr, 37.6);

  ASSERT_EQ(Encode("--quality 30").status, 0);
  const auto low = fs::file_size(Path("out.zeq"));
  const double lowPsnr = ComparedPsnr();
  ASSERT_EQ(Encode("--quality 80").status, 0);
  // This file has replaced the one made at quality 30, whose size and PSNR were saved above.
  EXPECT_GT(fs::file_size(Path("out.zeq")), low);
  EXPECT_GT(ComparedPsnr(), lowPsnr + 3);
}

TEST_F(ZeqRate, LevelsAndBitsFixTheSearchsChoices) {
  ASSERT_EQ(Encode("--bpp 1 --levels 3 --bits 6,4,4").status, 0);
  const std::string file = Slurp(Path("out.zeq"));
  // The highest index read below is 35, so a shorter file has to stop the test here.
  ASSERT_GE(file.size(), 36u);
  EXPECT_EQ(file[8], 3);
  EXPECT_EQ(file[33], 6);
  EXPECT_EQ(file[34], 4);
  EXPECT_EQ(file[35], 4);
  // A grey image takes a single --bits number; the failure test below expects three to be refused.
  ASSERT_EQ(Encode("--quality 60 --grey --bits 5").status, 0);
  const std::string grey = Slurp(Path("out.zeq"));
  EXPECT_EQ(grey[7], 8);
  EXPECT_EQ(grey[33], 5);
}

// zeq encode is the library's Encode with its options as settings: the
// same bytes for every kind of target, the explicit road included, and for
// any thread count.
TEST_F(ZeqRate, ZeqWritesTheLibrarysBytes) {
  const imageio::Image image = imageio::LoadImage(kPhoto);
  wave::EncodeInput input;
  input.width = image.width;
  input.height = image.height;
  input.pixelType = wave::kPixelTypeColour;
  input.pixels = image.samples;
  struct Case {
    std::string options;
    wave::EncodeSettings settings;
  };
  // The thread counts in cases 1 and 2 have no counterpart in the settings, so equal bytes show
  // that they don't affect the file. Case 0 leaves the settings untouched and so compares the
  // defaults of both sides.
  std::vector<Case> cases(6);
  cases[0].options = "--quiet";
  cases[1].options = "--size 25000 --levels 4 --threads 1";
  cases[1].settings.target = wave::EncodeTarget::Size;
  cases[1].settings.size = 25000;
  cases[1].settings.levels = 4;
  cases[2].options = "--bpp 0.8 --bits 6,5,5 --threads 2";
  cases[2].settings.target = wave::EncodeTarget::BitsPerPixel;
  cases[2].settings.bitsPerPixel = 0.8;
  cases[2].settings.bits = {6, 5, 5};
  cases[3].options = "--psnr 35";
  cases[3].settings.target = wave::EncodeTarget::Psnr;
  cases[3].settings.psnr = 35;
  cases[4].options = "--quality 55";
  // The target stays at its default here; only the quality is set.
  cases[4].settings.quality = 55;
  cases[5].options = "--levels 3 --threshold 6";
  cases[5].settings.target = wave::EncodeTarget::Explicit;
  cases[5].settings.levels = 3;
  cases[5].settings.threshold = 6.0;
  for (const Case& c : cases) {
    const RunResult run = Encode(c.options);
    ASSERT_EQ(run.status, 0) << c.options << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.options;  // no progress bar off a terminal
    std::vector<std::uint8_t> bytes;
    wave::Encode(input, c.settings, wave::EncodeOutput::Bytes(bytes));
    // The library's bytes are copied into a string because Slurp returns one; the comparison
    // covers length and content.
    EXPECT_EQ(Slurp(Path("out.zeq")), std::string(bytes.begin(), bytes.end())) << c.options;
  }
}

// Status 2 goes with options that are wrong in themselves or for the image, and status 1 with
// well-formed requests that can't be met. No case may leave an out.zeq, and since the directory
// starts empty, a file found after a run was written by that case or an earlier one.
TEST_F(ZeqRate, FailuresSayWhyWithTheirStatus) {
  struct Case {
    std::string options;
    int status;
    std::string message;
  };
  // Messages are matched as fragments, so the figures that depend on the image are left out.
  const Case cases[] = {
      {"--size 30000 --psnr 30", 2, "zeq: --size, --bpp, --psnr and --quality each name the target; give one\n"},
      {"--quality 50 --threshold 2", 2, "--threshold sets the plain encoder's zeroing"},
      {"--quality 101", 2, "--quality"},
      {"--size 0", 2, "--size"},
      {"--grey --bpp 1 --bits 6,4,4", 2, "--bits: the image is grey"},
      {"--size 300", 1, ": --size 300: the smallest file this image takes is "},
      {"--psnr 90", 1, ": --psnr 90: the best this image reaches is "},
      {"--max-memory 1M", 1, "rate control needs about "},
      {"--threads 0", 2, "--threads"},
  };
  for (const Case& c : cases) {
    const RunResult run = Encode(c.options);
    EXPECT_EQ(run.status, c.status) << c.options << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.options << "\n" << run.err;
    EXPECT_FALSE(fs::exists(Path("out.zeq"))) << c.options;
  }
}

}  // namespace

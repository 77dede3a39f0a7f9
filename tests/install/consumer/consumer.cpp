// consumer IMAGE.zeq PIXELS.raw WORK_DIR: decodes the image with the
// installed library and checks its pixels against PIXELS.raw (what the
// build's zeq decodes); checks the version macros against Version() and that
// a library error crosses into the program as its own type. With the whole
// library, also encodes a small image and decodes it back. Prints "ok" and
// exits 0, or says what differs and exits 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wave/wave.hpp"

#if !defined(WAVE_VERSION_MAJOR) || !defined(WAVE_VERSION_STRING) || \
    WAVE_VERSION < WAVE_VERSION_NUMBER(0, 1, 0)
#error "wave/version.hpp does not give the version macros"
#endif

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
  }
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: consumer IMAGE.zeq PIXELS.raw WORK_DIR\n");
    return 2;
  }
  const std::string image = argv[1], work = argv[3];
  const std::vector<std::uint8_t> expected = ReadAll(argv[2]);

  Check(std::strcmp(wave::Version(), WAVE_VERSION_STRING) == 0,
        std::string("Version() ") + wave::Version() + " against the header's " +
            WAVE_VERSION_STRING);

  wave::PixelBuffer pixels;
  wave::WaveHeader header;
  wave::CodeCoverage coverage;
  wave::DecodeOptions options;
  options.coverage = &coverage;
  wave::DecodeImage(pixels, header, image, /*allocate=*/true, options);
  Check(!expected.empty() && pixels == expected, "the decoded pixels differ from zeq's");
  Check(coverage.channels > 0 && coverage.covered[0] == coverage.codesPerChannel,
        "the coverage report");
  const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);

  // A library error is caught by its class.
  options.maxPixels = 1;
  try {
    wave::DecodeImage(pixels, header, image, true, options);
    Check(false, "an image above the pixel limit decoded");
  } catch (const wave::OutOfMemoryError& e) {
    Check(e.limit() == wave::OutOfMemoryError::Limit::Pixels, "the refusal's limit");
  }
  try {
    wave::DecodeImage(pixels, header, work + "/missing.zeq", true);
    Check(false, "a missing file decoded");
  } catch (const wave::IoError& e) {
    Check(e.code() == wave::io::kFileNotFound, "the missing file's code");
  }

#if defined(WAVE_CONSUMER_ENCODES)
  // 4 x 3 grey pixels, every code kept: they come back within a step.
  const std::vector<std::uint8_t> grey = {0, 40, 80, 120, 160, 200, 240, 255, 10, 20, 30, 40};
  const std::string small = work + "/small.zeq";
  wave::EncodeImage(small, grey, 4, 3, wave::kPixelTypeGrey, 1, 8, 8, 8, 0.0);
  wave::DecodeImage(pixels, header, small, true);
  Check(header.width == 4 && header.height == 3 && pixels.size() == grey.size(),
        "the small image's size");
  for (std::size_t i = 0; i < grey.size() && i < pixels.size(); ++i)
    Check(pixels[i] + 2 >= grey[i] && pixels[i] <= grey[i] + 2,
          "pixel " + std::to_string(i) + " of the small image");
#endif

  if (failures != 0) return 1;
  std::printf("ok: wave %s, %s pixels\n", wave::Version(), size.c_str());
  return 0;
}

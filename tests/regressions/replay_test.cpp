// Replays the files under tests/regressions/<target>/ through the fuzz
// entry of that target. An entry aborts on a broken guarantee, and the
// sanitizer build reports memory errors and undefined behaviour.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entries/entries.hpp"

namespace {

namespace fs = std::filesystem;
using Entry = void (*)(const std::uint8_t*, std::size_t);

struct Target {
  const char* name;
  Entry entry;
};

const Target kTargets[] = {
    {"decode_image", wave::fuzz::DecodeImageEntry},
    {"decode_codes", wave::fuzz::DecodeCodesEntry},
    {"round_trip", wave::fuzz::RoundTripEntry},
    {"encode_image", wave::fuzz::EncodeImageEntry},
#ifdef WAVE_FUZZ_IMAGE_LOADERS
    {"image_loaders", wave::fuzz::ImageLoadersEntry},
#endif
};

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Replay : public ::testing::TestWithParam<Target> {};

TEST_P(Replay, EveryRecordedInputPasses) {
  const fs::path folder = fs::path(WAVE_SOURCE_DIR) / "tests" / "regressions" / GetParam().name;
  int replayed = 0;
  if (fs::is_directory(folder)) {
    for (const auto& file : fs::directory_iterator(folder)) {
      if (!file.is_regular_file() || file.path().filename().string().starts_with(".")) continue;
      SCOPED_TRACE(file.path().string());
      const std::vector<std::uint8_t> bytes = ReadAll(file.path());
      GetParam().entry(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  RecordProperty("replayed", replayed);
}

// Inputs with known shapes, so that each entry runs even before anything
// has been recorded for it: nothing, one byte, a run of zeros and of 0xFF.
TEST_P(Replay, SmallInputsPass) {
  for (const std::size_t size : {0u, 1u, 7u, 64u, 600u}) {
    for (const std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
      SCOPED_TRACE(std::to_string(size) + " bytes of " + std::to_string(fill));
      const std::vector<std::uint8_t> bytes(size, fill);
      GetParam().entry(bytes.data(), bytes.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The 36-byte header: its byte layout and ReadWaveHeader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "wave/errors.hpp"
#include "wave/file.hpp"

namespace wave {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;
using testing::WriteFileBytes;

// A header whose every field has its own bytes, so that a field stored at
// the wrong offset or in the wrong order shows.
WaveHeader DistinctHeader() {
  WaveHeader h;
  h.magic = {'Z', 'E', 'Q'};
  h.width = 0x0201;
  h.height = 0x0403;
  h.pixelType = 24;
  h.levels = 0x05;
  h.symbolCount = {0x09080706u, 0x0D0C0B0Au, 0x11100F0Eu};
  h.valueCount = {0x15141312u, 0x19181716u, 0x1D1C1B1Au};
  h.valueBits = {0x1E, 0x1F, 0x20};
  return h;
}

const Bytes kDistinctBytes = {'Z',  'E',  'Q',  0x01, 0x02, 0x03, 0x04, 24,   0x05,
                              0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                              0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                              0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20};

TEST(HeaderLayout, EveryFieldAtItsOffsetLittleEndian) {
  const auto bytes = SerializeWaveHeader(DistinctHeader());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), kDistinctBytes);
  std::array<std::uint8_t, kWaveHeaderSize> raw;
  std::copy(kDistinctBytes.begin(), kDistinctBytes.end(), raw.begin());
  EXPECT_EQ(ParseWaveHeader(raw), DistinctHeader());
}

TEST(ReadWaveHeader, ReadsAnyThirtySixBytesAsStored) {
  TempDir dir;
  // Not "ZEQ", not a pixel type the reader knows: nothing is checked.
  Bytes bytes = kDistinctBytes;
  bytes[0] = 'X';
  WriteFileBytes(dir.File("h.zeq"), bytes);
  WaveHeader h;
  ReadWaveHeader(dir.File("h.zeq"), h);
  WaveHeader expected = DistinctHeader();
  expected.magic[0] = 'X';
  EXPECT_EQ(h, expected);

  // Bytes after the header are not looked at.
  bytes.resize(1000, 0xAB);
  WriteFileBytes(dir.File("h.zeq"), bytes);
  WaveHeader again;
  ReadWaveHeader(dir.File("h.zeq"), again, Flavour::Lite);
  EXPECT_EQ(again, expected);
}

TEST(ReadWaveHeader, ShortOrMissingFilesFailWithTheirCodes) {
  TempDir dir;
  WriteFileBytes(dir.File("short.zeq"), Bytes(kDistinctBytes.begin(), kDistinctBytes.end() - 1));
  WriteFileBytes(dir.File("empty.zeq"), {});
  struct Case { std::string name; int code; };
  const Case cases[] = {
      {dir.File("short.zeq"), io::kReadPastEnd},
      {dir.File("empty.zeq"), io::kReadPastEnd},
      {dir.File("missing.zeq"), io::kFileNotFound},
      {dir.File("no-such-dir/a.zeq"), io::kFileNotFound},
      {dir.File("short.zeq/a.zeq"), io::kPathNotFound},  // a file used as a directory
  };
  for (Flavour flavour : {Flavour::Full, Flavour::Lite}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      WaveHeader h = DistinctHeader();
      try {
        ReadWaveHeader(c.name, h, flavour);
        ADD_FAILURE() << "no error";
      } catch (const IoError& e) {
        EXPECT_EQ(e.code(), c.code);
      }
      if (c.code != io::kReadPastEnd) {
        EXPECT_EQ(h, DistinctHeader());  // untouched
      }
    }
  }
}

// waveview binds a name by its first 255 characters, waveview-lite by its
// first 259: two files whose names are those prefixes tell them apart.
TEST(ReadWaveHeader, LongNamesAreCutPerFlavour) {
  TempDir dir;
  const std::string prefix = dir.path() + "/";
  ASSERT_LT(prefix.size(), 250u);
  const std::string full = prefix + std::string(255 - prefix.size(), 'a');
  const std::string lite = prefix + std::string(259 - prefix.size(), 'a');
  const std::string name = lite + std::string(41, 'z');
  Bytes bytes = kDistinctBytes;
  bytes[7] = 8;
  WriteFileBytes(full, bytes);
  bytes[7] = 16;
  WriteFileBytes(lite, bytes);

  WaveHeader h;
  ReadWaveHeader(name, h, Flavour::Full);
  EXPECT_EQ(h.pixelType, 8);
  ReadWaveHeader(name, h, Flavour::Lite);
  EXPECT_EQ(h.pixelType, 16);
  // waveview cuts even the lite file's own name to the shorter one.
  ReadWaveHeader(lite, h, Flavour::Full);
  EXPECT_EQ(h.pixelType, 8);
}

}  // namespace
}  // namespace wave

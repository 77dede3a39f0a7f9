// Quantised test images: random code planes and scale tables, written and
// read back through the library.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wave/coding.hpp"
#include "wave/file.hpp"
#include "wave/stream.hpp"

namespace wave::testing {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixelType = 8;
  std::uint32_t levels = 0;
  std::array<std::vector<std::int32_t>, 3> planes;
  std::array<std::vector<double>, 3> scales;
  std::array<std::int32_t, 3> bits{8, 8, 8};

  int channels() const { return pixelType == 24 ? 3 : 1; }
};

// Codes within +-(2^b - 1), zeros in stretches of every length so that
// runs, single zeros and run limits all occur. Scales are arbitrary bit
// patterns, NaNs and infinities included: they travel untouched.
inline Image RandomImage(std::uint32_t seed, std::uint32_t width, std::uint32_t height,
                         std::uint32_t pixelType, std::uint32_t levels,
                         std::array<std::int32_t, 3> bits) {
  std::mt19937_64 rng(seed);
  Image img;
  img.width = width;
  img.height = height;
  img.pixelType = pixelType;
  img.levels = levels;
  img.bits = bits;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (int c = 0; c < 3; ++c) {
    const std::int32_t top = (1 << std::clamp(bits[c], 1, 8)) - 1;
    std::uniform_int_distribution<std::int32_t> code(-top, top);
    auto& plane = img.planes[c];
    plane.assign(n, 0);
    for (std::size_t i = 0; i < n;) {
      const std::size_t zeros = rng() % 4 == 0 ? rng() % 1200 : rng() % 8;
      i += zeros;
      if (i < n) plane[i++] = code(rng);
    }
    img.scales[c].resize(levels + 2);
    for (double& s : img.scales[c]) s = std::bit_cast<double>(rng());
  }
  return img;
}

inline void WriteImageFile(const Image& img, const std::string& path) {
  WriteWaveFile(path, img.planes[0], img.planes[1], img.planes[2], img.width, img.height,
                img.pixelType, img.levels, img.scales[0], img.scales[1], img.scales[2],
                img.bits[0], img.bits[1], img.bits[2]);
}

inline void WriteImageStream(const Image& img, ByteStream& stream) {
  WriteWaveStream(stream, img.planes[0], img.planes[1], img.planes[2], img.width, img.height,
                  img.pixelType, img.levels, img.scales[0], img.scales[1], img.scales[2],
                  img.bits[0], img.bits[1], img.bits[2]);
}

// Planes and tables for reading an image like `like` into, filled with a
// marker so that untouched entries show.
inline Image EmptyLike(const Image& like) {
  Image out = like;
  for (int c = 0; c < 3; ++c) {
    out.planes[c].assign(like.planes[c].size(), 0x5A5A5A5A);
    out.scales[c].assign(like.scales[c].size(), -7.25);
  }
  return out;
}

inline void ReadImageFile(const std::string& path, Image& into, Flavour flavour = Flavour::Full) {
  ReadWaveFile(path, into.planes[0], into.planes[1], into.planes[2], into.scales[0],
               into.scales[1], into.scales[2], flavour);
}

inline void ReadImageStream(ByteStream& stream, Image& into) {
  ReadWaveStream(stream, into.planes[0], into.planes[1], into.planes[2], into.scales[0],
                 into.scales[1], into.scales[2]);
}

inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The channels an image has read back equal to what was written.
inline void ExpectSameImage(const Image& read, const Image& written) {
  for (int c = 0; c < written.channels(); ++c) {
    SCOPED_TRACE(::testing::Message() << "channel " << c);
    EXPECT_EQ(read.planes[c], written.planes[c]);
    EXPECT_TRUE(SameBits(read.scales[c], written.scales[c]));
  }
}

// The size a well-formed file has according to its header.
inline std::uint64_t FileSizeFromHeader(const WaveHeader& h) {
  const int channels = h.pixelType == 24 ? 3 : 1;
  std::uint64_t size = 36 + channels * (h.levels + 2) * 8;
  for (int c = 0; c < channels; ++c)
    size += PackedSymbolBytes(h.symbolCount[c]) + PackedValueBytes(h.valueCount[c], h.valueBits[c]);
  return size;
}

}  // namespace wave::testing

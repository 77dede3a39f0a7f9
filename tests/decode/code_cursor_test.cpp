// The decoder's code cursor against DecodeCodes: any streams, asked for in
// pieces of any size (as codes or through a table of dequantised values,
// into any values or onto zeros) with skips (and skips of zeros only)
// between them, give the plane that DecodeCodes leaves in a zeroed plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "decode/code_cursor.hpp"
#include "wave/coding.hpp"

namespace wave::testing {
namespace {

struct Streams {
  file::ChannelStreams streams;
  std::uint32_t width, height;
};

// Symbols and values as the encoder makes them (from a sparse plane), or
// bytes of any kind, cut short now and then.
Streams MakeStreams(std::mt19937_64& rng, int round) {
  auto below = [&](std::uint64_t n) { return static_cast<std::uint32_t>(rng() % n); };
  Streams s;
  s.width = below(70);
  s.height = below(40);
  const std::uint64_t n = std::uint64_t{s.width} * s.height;
  const int bits = static_cast<int>(below(8)) + 1;
  file::ChannelStreams& c = s.streams;
  c.bits = bits;
  if (round % 3 != 2) {
    std::vector<std::int32_t> plane(n);
    const int density = static_cast<int>(below(10)) + 1;
    for (auto& v : plane)
      if (static_cast<int>(below(density * 4)) == 0)
        v = static_cast<std::int32_t>(below((1u << bits) - 1) + 1) * (below(2) ? 1 : -1);
    c.symbols.assign(2 * n + 2, 0);
    c.values.assign(n + 1, 0);
    std::uint32_t symbolCount = 0, valueCount = 0;
    EncodeCodes(plane, c.symbols, symbolCount, c.values, valueCount, s.width, s.height, bits);
    c.symbolCount = symbolCount;
    c.valueCount = valueCount;
    if (below(4) == 0 && c.symbolCount > 0) c.symbolCount = below(c.symbolCount);
    if (below(4) == 0 && c.valueCount > 0) c.valueCount = below(c.valueCount);
  } else {
    c.symbolCount = below(static_cast<std::uint32_t>(n) + 8);
    c.valueCount = below(static_cast<std::uint32_t>(n) + 8);
    c.symbols.resize(c.symbolCount);
    c.values.resize(c.valueCount);
    for (auto& b : c.symbols) b = static_cast<std::uint8_t>(rng());  // high bits set too
    for (auto& b : c.values) b = static_cast<std::uint8_t>(below(1u << bits));
  }
  // The header the streams came with may announce fewer codes than the
  // plane that the decode holds (a file changed between two reads).
  c.codeCount = below(5) == 0 ? below(static_cast<std::uint32_t>(n) + 1) : n;
  return s;
}

TEST(CodeCursor, ReadsInPiecesWhatDecodeCodesDecodes) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 4000; ++round) {
    const Streams s = MakeStreams(rng, round);
    const std::uint64_t n = std::uint64_t{s.width} * s.height;
    const file::ChannelStreams& c = s.streams;
    std::vector<std::int32_t> want(n, 0);
    DecodeCodes(std::span(want).first(static_cast<std::size_t>(c.codeCount)), c.symbols,
                c.symbolCount, c.values, c.valueCount,
                static_cast<std::uint32_t>(c.codeCount), 1, c.bits);

    // Dequantised codes through a table whose zero is +0 (filled with
    // memset) or, with a negative factor, -0.
    const double factor = round % 2 ? 0.75 : -1.5;
    double table[511];
    for (int v = 0; v < 511; ++v) table[v] = (v - 255) * factor;
    decode::CodeCursor cursor(c);
    std::vector<std::int16_t> got(n, 12345);
    std::vector<double> through(n, 0.125);
    std::vector<bool> skipped(n, false);
    for (std::size_t at = 0; at < n;) {
      const std::size_t piece = std::min<std::size_t>(n - at, rng() % 90);
      const auto begin = want.begin() + static_cast<std::ptrdiff_t>(at);
      const auto firstCode = std::find_if(begin, begin + static_cast<std::ptrdiff_t>(piece),
                                          [](std::int32_t code) { return code != 0; });
      const unsigned action = static_cast<unsigned>(rng() % 6);
      if (action == 0) {
        cursor.Skip(piece);
        std::fill_n(skipped.begin() + static_cast<std::ptrdiff_t>(at), piece, true);
      } else if (action == 1) {
        // Only zeros in front are passed over, and the cursor stops just
        // there, which the next pieces show: at the first other code for
        // the encoder's streams; bytes of any kind may also give a 0 with
        // a value (a positive 0), where it may stop as well.
        const std::size_t passed = cursor.SkipZeros(piece);
        const auto zeros = static_cast<std::size_t>(firstCode - begin);
        if (round % 3 != 2) {
          ASSERT_EQ(passed, zeros) << "SkipZeros at code " << at << ", round " << round;
        } else {
          ASSERT_LE(passed, zeros) << "SkipZeros at code " << at << ", round " << round;
        }
        std::fill_n(skipped.begin() + static_cast<std::ptrdiff_t>(at), passed, true);
        at += passed;
        continue;
      } else if (action == 2 || action == 3) {
        // Into a piece of any values, or (on zeros) of the zero's value,
        // which stays where the codes are 0.
        if (action == 3) {
          std::fill_n(through.begin() + static_cast<std::ptrdiff_t>(at), piece, table[255]);
          cursor.ReadThroughOnZeros(table, through.data() + at, piece);
        } else {
          cursor.ReadThrough(table, through.data() + at, piece);
        }
        for (std::size_t i = at; i < at + piece; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(through[i]),
                    std::bit_cast<std::uint64_t>(table[want[i] + 255]))
              << "code " << i << " through the table, round " << round;
          got[i] = static_cast<std::int16_t>(want[i]);
        }
      } else {
        cursor.Read(got.data() + at, piece);
      }
      at += piece;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (skipped[i]) {
        ASSERT_EQ(got[i], 12345) << "a skipped code was written, round " << round;
      } else {
        ASSERT_EQ(got[i], want[i]) << "code " << i << " of " << n << ", round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace wave::testing

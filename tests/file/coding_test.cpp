// Zero-run coding of code planes and the packings of symbols and values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "wave/coding.hpp"

namespace wave {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Codes = std::vector<std::int32_t>;

struct Coded {
  Bytes symbols;
  Bytes values;
};

// EncodeCodes into arrays of exactly N bytes, as the writer sizes them.
Coded Encode(const Codes& plane, std::uint32_t width, std::uint32_t height, std::int32_t bits) {
  Bytes symbols(plane.size()), values(plane.size());
  std::uint32_t symbolCount = 0, valueCount = 0;
  EncodeCodes(plane, symbols, symbolCount, values, valueCount, width, height, bits);
  symbols.resize(symbolCount);
  values.resize(valueCount);
  return {symbols, values};
}

Codes Zeros(std::size_t n) { return Codes(n, 0); }

Codes Concat(Codes a, const Codes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The stored bit string written the slow way: one bit at a time.
Bytes ReferencePackValues(const Bytes& values, std::int32_t bits) {
  Bytes out((values.size() * bits + 7) / 8, 0);
  for (std::size_t k = 0; k < values.size(); ++k)
    for (std::int32_t i = 0; i < bits; ++i)
      if ((values[k] >> i) & 1) {
        const std::size_t p = k * bits + i;
        out[p / 8] = static_cast<std::uint8_t>(out[p / 8] | (1u << (p % 8)));
      }
  return out;
}

TEST(CodeStream, KnownPlanesGiveKnownSymbolsValuesAndBytes) {
  struct Case {
    const char* name;
    Codes plane;
    std::int32_t bits;
    Bytes symbols;
    Bytes values;
    Bytes packedSymbols;
    Bytes packedValues;
  };
  Codes seven = Concat(Zeros(7), {1});
  Codes eight = Concat(Zeros(8), {1});
  const Case cases[] = {
      // The first zero sees L = 1, the second L = 0: only the last code follows it.
      {"2x2 grey", {5, 0, 0, -3}, 3, {2, 0, 0, 3}, {5, 3}, {0xC2}, {0x1D}},
      // Run of 8 zeros: L = 7 = high part 3, low part 1; two zeros stay single.
      {"ten zeros b=1", Concat(Concat({1}, Zeros(10)), {-1}), 1, {2, 1, 3, 0, 0, 3}, {1, 1, 1},
       {0x36, 0x0C}, {0x07}},
      {"20 zeros b=8", Zeros(20), 8, {1, 0, 0}, {18}, {0x01}, {18}},
      {"3000 zeros b=8", Zeros(3000), 8, {1, 3, 1, 3, 1, 3, 0}, {255, 255, 182},
       {0xDD, 0x0D}, {255, 255, 182}},
      // L = 6 is not above (8+4) div 2 = 6: seven single zeros.
      {"seven zeros b=8", seven, 8, {0, 0, 0, 0, 0, 0, 0, 2}, {1}, {0x00, 0x80}, {1}},
      {"eight zeros b=8", eight, 8, {1, 0, 2}, {7, 1}, {0x21}, {7, 1}},
      {"one zero", {0}, 5, {0}, {}, {0x00}, {}},
      {"extremes b=8", {255, -255, 1, -1}, 8, {2, 3, 2, 3}, {255, 255, 1, 1}, {0xEE},
       {255, 255, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<std::uint32_t>(c.plane.size());
    Coded coded = Encode(c.plane, width, 1, c.bits);
    EXPECT_EQ(coded.symbols, c.symbols);
    EXPECT_EQ(coded.values, c.values);

    // Decoding consumes everything and gives the plane back.
    Codes back(c.plane.size(), 99);
    DecodeCodes(back, coded.symbols, static_cast<std::uint32_t>(coded.symbols.size()),
                coded.values, static_cast<std::uint32_t>(coded.values.size()), width, 1, c.bits);
    EXPECT_EQ(back, c.plane);

    Bytes symbols = coded.symbols, values = coded.values;
    const auto ns = static_cast<std::uint32_t>(symbols.size());
    const auto nv = static_cast<std::uint32_t>(values.size());
    ASSERT_EQ(PackSymbols(symbols, ns), c.packedSymbols.size());
    EXPECT_EQ(Bytes(symbols.begin(), symbols.begin() + c.packedSymbols.size()), c.packedSymbols);
    ASSERT_EQ(PackValues(values, nv, c.bits), c.packedValues.size());
    EXPECT_EQ(Bytes(values.begin(), values.begin() + c.packedValues.size()), c.packedValues);

    Bytes unpacked(ns);
    UnpackSymbols(c.packedSymbols, ns, unpacked);
    EXPECT_EQ(unpacked, c.symbols);
    unpacked.assign(nv, 0);
    UnpackValues(c.packedValues, nv, c.bits, unpacked);
    EXPECT_EQ(unpacked, c.values);
  }
}

TEST(CodeStream, RunThresholdAndLongestRunForEveryWidth) {
  struct Row { std::int32_t bits; std::uint32_t shortestRunTail; std::uint32_t mostZeros; };
  const Row rows[] = {{1, 3, 8},   {2, 4, 16},  {3, 4, 32},  {4, 5, 64},
                      {5, 5, 128}, {6, 6, 256}, {7, 6, 512}, {8, 7, 1024}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bits);
    // L + 1 zeros then a code: a run exactly from L = shortestRunTail on.
    const Codes below = Concat(Zeros(r.shortestRunTail), {1});
    Bytes belowSymbols(r.shortestRunTail, 0);
    belowSymbols.push_back(2);
    EXPECT_EQ(Encode(below, static_cast<std::uint32_t>(below.size()), 1, r.bits).symbols,
              belowSymbols);
    const Codes at = Concat(Zeros(r.shortestRunTail + 1), {1});
    const Coded atCoded = Encode(at, static_cast<std::uint32_t>(at.size()), 1, r.bits);
    const std::uint32_t low = r.shortestRunTail & ((1u << r.bits) - 1);
    const std::uint8_t high = static_cast<std::uint8_t>(r.shortestRunTail >> r.bits);
    EXPECT_EQ(atCoded.symbols, (Bytes{1, high, 2}));
    EXPECT_EQ(atCoded.values, (Bytes{static_cast<std::uint8_t>(low), 1}));

    // One zero more than a run can hold: the longest run, then a single zero.
    const Codes longest = Concat(Zeros(r.mostZeros + 1), {1});
    const Coded longCoded = Encode(longest, static_cast<std::uint32_t>(longest.size()), 1, r.bits);
    EXPECT_EQ(longCoded.symbols, (Bytes{1, 3, 0, 2}));
    EXPECT_EQ(longCoded.values, (Bytes{static_cast<std::uint8_t>((1u << r.bits) - 1), 1}));
    EXPECT_EQ(ZeroRunLength(longest, static_cast<std::uint32_t>(longest.size()), r.bits, 0),
              r.mostZeros - 1);
  }
}

TEST(CodeStream, TheLastCodeNeverJoinsARun) {
  const Codes zeros = Zeros(10);
  EXPECT_EQ(ZeroRunLength(zeros, 10, 8, 0), 8u);  // positions 1..8; 9 is the last
  EXPECT_EQ(ZeroRunLength(zeros, 10, 8, 8), 0u);
  EXPECT_EQ(ZeroRunLength(zeros, 10, 8, 9), 0u);
  EXPECT_EQ(ZeroRunLength(zeros, 10, 8, 25), 0u);  // past the plane
  EXPECT_EQ(ZeroRunLength(zeros, 0, 8, 0), 0u);
  const Codes gap = {0, 0, 0, 4, 0, 0};
  EXPECT_EQ(ZeroRunLength(gap, 6, 1, 0), 2u);
  EXPECT_EQ(ZeroRunLength(gap, 6, 1, 2), 0u);
  // Only width x height codes count, not the whole plane.
  EXPECT_EQ(ZeroRunLength(zeros, 5, 8, 0), 3u);
  const Coded coded = Encode(zeros, 5, 1, 1);  // L = 3 > (1+4) div 2
  EXPECT_EQ(coded.symbols, (Bytes{1, 1, 0}));
  EXPECT_EQ(coded.values, (Bytes{1}));
}

TEST(CodeStream, EncodeAppendsAtTheGivenCounts) {
  Bytes symbols(8, 0xEE), values(8, 0xEE);
  std::uint32_t symbolCount = 2, valueCount = 3;
  EncodeCodes(Codes{7, 0, -2}, symbols, symbolCount, values, valueCount, 3, 1, 3);
  EXPECT_EQ(symbolCount, 5u);
  EXPECT_EQ(valueCount, 5u);
  EXPECT_EQ(symbols, (Bytes{0xEE, 0xEE, 2, 0, 3, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(values, (Bytes{0xEE, 0xEE, 0xEE, 7, 2, 0xEE, 0xEE, 0xEE}));
}

TEST(ValuePacking, StraddlingValuesAndEveryWidthAgainstABitwiseReference) {
  Bytes values = {5, 3, 7};
  EXPECT_EQ(PackValues(values, 3, 3), 2u);
  EXPECT_EQ(values[0], 0xDD);
  EXPECT_EQ(values[1], 0x01);  // 7 straddles the first byte boundary

  std::mt19937 rng(1234);
  for (std::int32_t bits = 1; bits <= 8; ++bits) {
    for (std::uint32_t n = 0; n <= 41; ++n) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " n " << n);
      Bytes original(n);
      for (auto& v : original) v = static_cast<std::uint8_t>(rng() & ((1u << bits) - 1));
      const Bytes expected = ReferencePackValues(original, bits);
      Bytes inPlace = original;
      ASSERT_EQ(PackValues(inPlace, n, bits), expected.size());
      EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + expected.size()), expected);
      // Unpacking reads only the packed bytes: a buffer of exactly that size.
      Bytes unpacked(n, 0xEE);
      UnpackValues(expected, n, bits, unpacked);
      EXPECT_EQ(unpacked, original);
    }
  }
}

TEST(SymbolPacking, PartialLastByteAndRoundTrip) {
  Bytes symbols = {3, 2, 1, 0, 1, 3, 2};
  EXPECT_EQ(PackSymbols(symbols, 7), 2u);
  EXPECT_EQ(symbols[0], 0x1B);
  EXPECT_EQ(symbols[1], 0x2D);  // three symbols, zeros above them
  // Five symbols: the fifth is the low two bits of the second byte; the
  // unused bits above it do not matter.
  const Bytes packed = {0x1B, 0xFD};
  Bytes out(5, 0xEE);
  UnpackSymbols(packed, 5, out);
  EXPECT_EQ(out, (Bytes{3, 2, 1, 0, 1}));
  UnpackSymbols({}, 0, {});
  EXPECT_EQ(PackSymbols({}, 0), 0u);
}

TEST(CodeDecoding, StaysInsideItsArraysWhateverTheInput) {
  // Symbols run out: the rest of the plane keeps its content.
  Codes plane(6, 77);
  const Bytes symbols = {2, 0, 3};
  const Bytes values = {4, 9};
  DecodeCodes(plane, symbols, 3, values, 2, 6, 1, 4);
  EXPECT_EQ(plane, (Codes{4, 0, -9, 77, 77, 77}));

  // A run longer than the plane fills only to its end.
  Codes small(5, 77);
  DecodeCodes(small, Bytes{2, 1, 3}, 3, Bytes{1, 255}, 2, 5, 1, 8);
  EXPECT_EQ(small, (Codes{1, 0, 0, 0, 0}));

  // A run without its high part, a sign without its value: decoding ends.
  Codes cut(4, 77);
  DecodeCodes(cut, Bytes{0, 1}, 2, Bytes{5}, 1, 4, 1, 3);
  EXPECT_EQ(cut, (Codes{0, 77, 77, 77}));
  DecodeCodes(cut, Bytes{2, 2, 0}, 3, Bytes{5}, 1, 4, 1, 3);
  EXPECT_EQ(cut, (Codes{5, 77, 77, 77}));

  // Counts below the arrays' sizes are honoured.
  Codes counted(3, 77);
  DecodeCodes(counted, Bytes{3, 3, 3}, 1, Bytes{1, 2, 3}, 3, 3, 1, 2);
  EXPECT_EQ(counted, (Codes{-1, 77, 77}));

  // More symbols than codes: the plane ends decoding.
  Codes full(2, 77);
  DecodeCodes(full, Bytes{2, 2, 2, 2}, 4, Bytes{1, 2, 3, 4}, 4, 2, 1, 3);
  EXPECT_EQ(full, (Codes{1, 2}));

  // Only width x height codes are written, even into a larger plane.
  Codes larger(6, 77);
  DecodeCodes(larger, Bytes{0, 0, 0, 0, 0}, 5, {}, 0, 2, 2, 3);
  EXPECT_EQ(larger, (Codes{0, 0, 0, 0, 77, 77}));
}

TEST(CodeStream, RandomPlanesRoundTripThroughPackingForEveryWidth) {
  std::mt19937 rng(99);
  for (std::int32_t bits = 1; bits <= 8; ++bits) {
    SCOPED_TRACE(bits);
    const std::uint32_t width = 61, height = 47;
    const std::int32_t top = (1 << bits) - 1;
    Codes plane(width * height);
    // Stretches of zeros of every length between sparse non-zero codes.
    std::uniform_int_distribution<std::int32_t> code(-top, top);
    std::uniform_int_distribution<int> stretch(0, 5000);
    for (std::size_t i = 0; i < plane.size();) {
      const std::size_t zeros = static_cast<std::size_t>(stretch(rng)) % (rng() % 3 == 0 ? 1500 : 9);
      for (std::size_t z = 0; z < zeros && i < plane.size(); ++z) plane[i++] = 0;
      if (i < plane.size()) plane[i++] = code(rng);
    }
    Coded coded = Encode(plane, width, height, bits);
    const auto ns = static_cast<std::uint32_t>(coded.symbols.size());
    const auto nv = static_cast<std::uint32_t>(coded.values.size());
    Bytes symbols = coded.symbols, values = coded.values;
    const std::uint64_t symbolBytes = PackSymbols(symbols, ns);
    const std::uint64_t valueBytes = PackValues(values, nv, bits);
    EXPECT_EQ(symbolBytes, PackedSymbolBytes(ns));
    EXPECT_EQ(valueBytes, PackedValueBytes(nv, bits));
    Bytes unpackedSymbols(ns), unpackedValues(nv);
    UnpackSymbols(Bytes(symbols.begin(), symbols.begin() + symbolBytes), ns, unpackedSymbols);
    UnpackValues(Bytes(values.begin(), values.begin() + valueBytes), nv, bits, unpackedValues);
    EXPECT_EQ(unpackedSymbols, coded.symbols);
    EXPECT_EQ(unpackedValues, coded.values);
    Codes back(plane.size(), 12345);
    DecodeCodes(back, unpackedSymbols, ns, unpackedValues, nv, width, height, bits);
    EXPECT_EQ(back, plane);
  }
}

TEST(CodeStream, PackedSizesDoNotWrapAt32Bits) {
  EXPECT_EQ(PackedSymbolBytes(0xFFFFFFFFu), 0x40000000u);
  EXPECT_EQ(PackedValueBytes(0xFFFFFFFFu, 8), 0xFFFFFFFFu);
  EXPECT_EQ(PackedValueBytes(0xFFFFFFFFu, 7), 0xE0000000u);  // ceil(7 (2^32 - 1) / 8)
  EXPECT_EQ(PackedValueBytes(0x80000000u, 3), 0x30000000u);
}

TEST(CodeStream, CallsThatBreakTheirContractAreRefused) {
  Codes plane(4, 0);
  Bytes symbols(4), values(4);
  std::uint32_t s = 0, v = 0;
  for (std::int32_t bits : {0, 9, -1}) {
    SCOPED_TRACE(bits);
    EXPECT_THROW(EncodeCodes(plane, symbols, s, values, v, 2, 2, bits), std::invalid_argument);
    EXPECT_THROW(DecodeCodes(plane, symbols, 4, values, 4, 2, 2, bits), std::invalid_argument);
    EXPECT_THROW(PackValues(values, 4, bits), std::invalid_argument);
    EXPECT_THROW(UnpackValues(values, 4, bits, symbols), std::invalid_argument);
    EXPECT_THROW(ZeroRunLength(plane, 4, bits, 0), std::invalid_argument);
  }
  // Spans smaller than the counts they come with.
  EXPECT_THROW(EncodeCodes(plane, symbols, s, values, v, 3, 2, 3), std::invalid_argument);
  EXPECT_THROW(DecodeCodes(plane, symbols, 4, values, 4, 5, 1, 3), std::invalid_argument);
  EXPECT_THROW(DecodeCodes(plane, symbols, 5, values, 4, 2, 2, 3), std::invalid_argument);
  Bytes out(5);
  EXPECT_THROW(UnpackSymbols(Bytes(1), 5, out), std::invalid_argument);
  EXPECT_THROW(UnpackValues(Bytes(1), 3, 3, out), std::invalid_argument);
  EXPECT_THROW(UnpackValues(Bytes(3), 6, 3, out), std::invalid_argument);  // 6 > 5 values
  EXPECT_THROW(PackSymbols(symbols, 5), std::invalid_argument);
  // Arrays too small for what the plane gives.
  Bytes one(1);
  s = v = 0;
  EXPECT_THROW(EncodeCodes(Codes{1, 2}, one, s, values, v, 2, 1, 3), std::invalid_argument);
  s = v = 0;
  EXPECT_THROW(EncodeCodes(Codes{1, 2}, symbols, s, one, v, 2, 1, 3), std::invalid_argument);
}

}  // namespace
}  // namespace wave

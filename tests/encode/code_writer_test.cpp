// The streaming zero-run coder against a look-ahead coder written the plain
// way (each zero looks at the codes after it), fed in random pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "file/code_writer.hpp"
#include "wave/coding.hpp"

namespace wave::testing {
namespace {

struct Coded {
  std::vector<std::uint8_t> symbols;
  std::vector<std::uint8_t> values;
};

// A zero at i takes the zeros after it into a run (at most 2^(b+2) - 1 of
// them, never the plane's last code) when there are more than (b + 4) / 2.
Coded LookAhead(const std::vector<std::int32_t>& codes, int bits) {
  Coded out;
  const std::size_t n = codes.size();
  const std::size_t maxTail = (std::size_t{1} << (bits + 2)) - 1;
  const std::size_t shortest = static_cast<std::size_t>(bits + 4) / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t code = codes[i];
    if (code > 0) {
      out.symbols.push_back(2);
      out.values.push_back(static_cast<std::uint8_t>(code));
    } else if (code < 0) {
      out.symbols.push_back(3);
      out.values.push_back(static_cast<std::uint8_t>(-code));
    } else {
      std::size_t tail = 0;
      while (tail < maxTail && i + tail + 1 < n - 1 && codes[i + tail + 1] == 0) ++tail;
      if (tail <= shortest) {
        out.symbols.push_back(0);
      } else {
        out.symbols.push_back(1);
        out.values.push_back(static_cast<std::uint8_t>(tail & ((1u << bits) - 1)));
        out.symbols.push_back(static_cast<std::uint8_t>(tail >> bits));
        i += tail;
      }
    }
  }
  return out;
}

// The streams a writer of the plane's codes gives when `feed` hands it
// every code, and Finish ends it.
template <typename Feed>
Coded WrittenBy(std::size_t n, int bits, Feed&& feed) {
  std::vector<std::uint8_t> symbols(n), values(n);
  file::CodeWriter writer(n, bits, symbols, 0, values, 0, "test");
  feed(writer);
  writer.Finish();
  symbols.resize(writer.symbolCount());
  values.resize(writer.valueCount());
  return {symbols, values};
}

Coded InPieces(const std::vector<std::int32_t>& codes, int bits, std::mt19937& random) {
  return WrittenBy(codes.size(), bits, [&](file::CodeWriter& writer) {
    std::size_t at = 0;
    while (at < codes.size()) {
      const std::size_t piece =
          std::min<std::size_t>(codes.size() - at, std::uniform_int_distribution<>(0, 40)(random));
      writer.Put(codes.data() + at, piece);
      at += piece;
    }
  });
}

// The same codes fed as stretches of zeros counted, each code after them
// put alone (a zero one too, at times), as a scattered code or as a piece.
Coded AsZerosAndCodes(const std::vector<std::int32_t>& codes, int bits, std::mt19937& random) {
  return WrittenBy(codes.size(), bits, [&](file::CodeWriter& writer) {
    std::size_t at = 0;
    while (at < codes.size()) {
      std::size_t zeros = 0;
      while (at + zeros < codes.size() && codes[at + zeros] == 0) ++zeros;
      if (at + zeros == codes.size()) {
        writer.PutZeroCodes(zeros);
        break;
      }
      // A zero code may come as the code after the stretch's other zeros.
      const std::size_t before = zeros > 0 && random() % 3 == 0 ? zeros - 1 : zeros;
      if (random() % 2 == 0) {
        const std::uint32_t place[] = {static_cast<std::uint32_t>(at + before)};
        writer.PutScattered(at, place, codes.data() + at + before);
      } else {
        writer.PutZeroCodes(before);
        writer.Put(codes.data() + at + before, 1);
      }
      at += before + 1;
    }
  });
}

// The same codes fed in batches of scattered codes: the non-zero codes and
// some zero ones with their places, the zeros between them left out.
Coded AsScattered(const std::vector<std::int32_t>& codes, int bits, std::mt19937& random) {
  std::vector<std::uint32_t> places;
  std::vector<std::int32_t> picked;
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] != 0 || random() % 5 == 0) {
      places.push_back(static_cast<std::uint32_t>(i));
      picked.push_back(codes[i]);
    }
  return WrittenBy(codes.size(), bits, [&](file::CodeWriter& writer) {
    std::uint64_t from = 0;
    std::size_t at = 0;
    while (at < places.size()) {
      const std::size_t batch = std::min<std::size_t>(places.size() - at, random() % 9);
      writer.PutScattered(from, std::span(places).subspan(at, batch), picked.data() + at);
      if (batch != 0) from = places[at + batch - 1] + 1;
      at += batch;
    }
    writer.PutZeroCodes(codes.size() - from);
  });
}

TEST(CodeWriter, GivesTheLookAheadCodingInAnyPieces) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const int bits = 1 + round % 8;
    const std::size_t n = round < 64 ? static_cast<std::size_t>(round)
                                     : std::uniform_int_distribution<std::size_t>(1, 3000)(random);
    // Long and short stretches of zeros, some ending the plane.
    const int zeroShare = std::uniform_int_distribution<>(0, 100)(random);
    const std::int32_t m = (1 << bits) - 1;
    std::vector<std::int32_t> codes(n);
    std::size_t i = 0;
    while (i < n) {
      if (std::uniform_int_distribution<>(0, 99)(random) < zeroShare) {
        const std::size_t stretch = std::uniform_int_distribution<std::size_t>(1, 70)(random);
        for (std::size_t j = 0; j < stretch && i < n; ++j) codes[i++] = 0;
      } else {
        codes[i++] = std::uniform_int_distribution<std::int32_t>(-m, m)(random);
      }
    }
    const Coded expected = LookAhead(codes, bits);
    const Coded pieces = InPieces(codes, bits, random);
    ASSERT_EQ(pieces.symbols, expected.symbols) << "round " << round;
    ASSERT_EQ(pieces.values, expected.values) << "round " << round;
    const Coded sparse = AsZerosAndCodes(codes, bits, random);
    ASSERT_EQ(sparse.symbols, expected.symbols) << "round " << round;
    ASSERT_EQ(sparse.values, expected.values) << "round " << round;
    const Coded scattered = AsScattered(codes, bits, random);
    ASSERT_EQ(scattered.symbols, expected.symbols) << "round " << round;
    ASSERT_EQ(scattered.values, expected.values) << "round " << round;

    // Narrow codes, fed whole, give the same streams, and the counter
    // counts them without writing.
    const std::vector<std::int16_t> narrow(codes.begin(), codes.end());
    const Coded fromNarrow = WrittenBy(n, bits, [&](file::CodeWriter& writer) {
      writer.Put(narrow.data(), narrow.size());
    });
    ASSERT_EQ(fromNarrow.symbols, expected.symbols) << "round " << round;
    ASSERT_EQ(fromNarrow.values, expected.values) << "round " << round;
    const file::CodeCounts counts = file::CountCodes(narrow.data(), narrow.size(), bits);
    ASSERT_EQ(counts.symbols, expected.symbols.size()) << "round " << round;
    ASSERT_EQ(counts.values, expected.values.size()) << "round " << round;
    const file::CodeCounts wide = file::CountCodes(codes.data(), codes.size(), bits);
    ASSERT_EQ(wide.symbols, counts.symbols) << "round " << round;
    ASSERT_EQ(wide.values, counts.values) << "round " << round;

    // EncodeCodes codes the same plane the same way.
    std::vector<std::uint8_t> symbols(n), values(n);
    std::uint32_t symbolCount = 0, valueCount = 0;
    EncodeCodes(codes, symbols, symbolCount, values, valueCount, static_cast<std::uint32_t>(n), 1,
                bits);
    symbols.resize(symbolCount);
    values.resize(valueCount);
    ASSERT_EQ(symbols, expected.symbols) << "round " << round;
    ASSERT_EQ(values, expected.values) << "round " << round;
  }
}

TEST(CodeWriter, RefusesMoreOrFewerCodesThanThePlaneAndFullArrays) {
  const std::vector<std::int32_t> codes = {1, 0, 0, -2};
  std::vector<std::uint8_t> symbols(4), values(4);
  {
    file::CodeWriter writer(3, 4, symbols, 0, values, 0, "test");
    EXPECT_THROW(writer.Put(codes.data(), 4), std::invalid_argument);
  }
  {
    file::CodeWriter writer(4, 4, symbols, 0, values, 0, "test");
    writer.Put(codes.data(), 3);
    EXPECT_THROW(writer.Finish(), std::invalid_argument);
  }
  {
    std::vector<std::uint8_t> small(2);
    file::CodeWriter writer(4, 4, small, 0, values, 0, "test");
    EXPECT_THROW(writer.Put(codes.data(), 4), std::invalid_argument);
  }
  {
    file::CodeWriter writer(4, 4, symbols, 0, values, 0, "test");
    writer.PutZeroCodes(3);
    EXPECT_THROW(writer.PutZeroCodes(2), std::invalid_argument);
    const std::uint32_t past[] = {4}, last[] = {3};
    const std::int32_t five[] = {5};
    EXPECT_THROW(writer.PutScattered(3, past, five), std::invalid_argument);
    writer.PutScattered(3, last, five);
    writer.Finish();
  }
  {
    // Scattered codes out of order, or beyond full arrays.
    const std::uint32_t unordered[] = {2, 1}, spread[] = {0, 1, 2, 3};
    const std::int32_t some[] = {1, -2, 3, -4};
    file::CodeWriter writer(4, 4, symbols, 0, values, 0, "test");
    EXPECT_THROW(writer.PutScattered(0, unordered, some), std::invalid_argument);
    std::vector<std::uint8_t> small(2);
    file::CodeWriter cramped(4, 4, small, 0, values, 0, "test");
    EXPECT_THROW(cramped.PutScattered(0, spread, some), std::invalid_argument);
  }
  EXPECT_THROW(file::CodeWriter(4, 9, symbols, 0, values, 0, "test"), std::invalid_argument);
}

}  // namespace
}  // namespace wave::testing

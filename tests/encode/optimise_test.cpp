// The decode-aware code optimiser: its bit counts against the zero-run coder,
// its price of each kind of move against whole decodes through DecodeImage,
// and what the whole search gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "encode/optimise/code_bits.hpp"
#include "encode/optimise/move_pricer.hpp"
#include "encode/optimise/optimise_codes.hpp"
#include "encode/optimise/optimise_file.hpp"
#include "file/temp_dir.hpp"
#include "kernels/decode_kernels.hpp"
#include "quantise/group_kernels.hpp"
#include "transform/region.hpp"
#include "wave/coding.hpp"
#include "wave/decode.hpp"
#include "wave/file.hpp"
#include "wave/quantise.hpp"
#include "wave/stream.hpp"
#include "wave/transform.hpp"
#include "wave/types.hpp"

namespace wave::testing {
namespace {

using optimise::ChannelCodes;
using optimise::CodeBits;
using optimise::MovePricer;

// The reference count: codes the plane from scratch and charges 2 bits a symbol and `bits` a
// value. At 4 bits, the codes 1, 0, 0, -2 give four symbols and two values, 8 + 8 = 16. Arrays as
// long as the plane suffice, since a run takes two symbols and one value for more codes than that.
std::uint64_t CoderBits(std::span<const std::int32_t> codes, std::int32_t bits) {
  std::vector<std::uint8_t> symbols(codes.size()), values(codes.size());
  std::uint32_t s = 0, v = 0;
  EncodeCodes(codes, symbols, s, values, v, static_cast<std::uint32_t>(codes.size()), 1, bits);
  return 2 * std::uint64_t{s} + static_cast<std::uint64_t>(bits) * v;
}

// Holds the running count of CodeBits against a fresh coding after each single move, for the
// predicted change, the total and the packed size.
TEST(CodeBitsTest, EveryChangeOfZeronessIsPricedAsTheCoderCountsIt) {
  std::mt19937 random(7);
  // Planes with long stretches of zeros (past a run's longest, 2^(b+2)) and
  // moves anywhere, the first and last code included.
  for (std::int32_t bits : {1, 2, 3, 8}) {
    for (double density : {0.02, 0.2, 0.6}) {
      // At 8 bits a run can be 1024 codes long, more than the 700 used for the narrow widths.
      const std::size_t n = bits == 8 ? 3000 : 700;
      std::vector<std::int32_t> codes(n, 0);
      std::bernoulli_distribution nonZero(density);
      // Ones are enough here: a non-zero code costs one symbol and one value whatever its size.
      for (auto& c : codes) c = nonZero(random) ? 1 : 0;
      CodeBits counted(codes, n, bits);
      ASSERT_EQ(counted.Total(), CoderBits(codes, bits));
      std::vector<std::uint8_t> symbols(n), values(n);
      std::uniform_int_distribution<std::size_t> place(0, n - 1);
      for (int move = 0; move < 300; ++move) {
        // Moves 0, 50, 100 and so on hit the first code, and 1, 51, 101 the last, which the coder
        // keeps out of runs. The rest fall anywhere.
        const std::size_t at = move % 50 == 0 ? 0 : move % 50 == 1 ? n - 1 : place(random);
        const bool wasZero = codes[at] == 0;
        // The change is asked for while codes[at] still has its old value, and CodeBits is told of
        // the old and new state only through the two flags.
        const std::int64_t change = counted.Bits(counted.Change(at, wasZero, !wasZero));
        const std::uint64_t before = CoderBits(codes, bits);
        // Each move flips between zero and non-zero. The sign alternates to show that it costs
        // nothing: plus and minus are different symbols of the same 2 bits.
        codes[at] = wasZero ? (move % 2 == 0 ? 1 : -1) : 0;
        const std::uint64_t after = CoderBits(codes, bits);
        // Both totals are made signed before the subtraction, since a move may well save bits.
        ASSERT_EQ(change, static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before))
            << "bits " << bits << " at " << at;
        // The move is kept, so an error in the running state would carry into the moves after it.
        counted.Apply(at, wasZero, !wasZero);
        ASSERT_EQ(counted.Total(), after);
        std::uint32_t s = 0, v = 0;
        EncodeCodes(codes, symbols, s, values, v, static_cast<std::uint32_t>(n), 1, bits);
        // Symbols and values are packed as two streams, so the byte count is the sum of two packed
        // sizes and not Total() divided by 8.
        ASSERT_EQ(counted.Bytes(), PackedSymbolBytes(s) + PackedValueBytes(v, bits));
      }
    }
  }
}

// A small image with smooth areas, steps and texture, so that many details
// quantise to zero and the synthesis leans pairs toward their neighbours.
std::vector<std::uint8_t> Photo(std::uint32_t width, std::uint32_t height, int channels,
                                unsigned seed) {
  // The seed fixes the noise, so a given shape yields the same picture in each run.
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 3);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // A slanting ramp, lifted by 20 for each channel. In a 64 x 48 colour image the last
        // corner reaches 60 + 157.5 + 70.5 + 40 = 328, so part of the picture saturates.
        double v = 60 + 2.5 * x + 1.5 * y + 20 * c;
        if (x > width / 2 && y < height / 3) v += 70;          // a step
        if ((x / 5 + y / 4) % 2 == 0 && y > height / 2) v += 25;  // texture
        v += noise(random);
        // lround returns a long, so the limits are longs too: std::clamp needs all three arguments
        // of one type.
        pixels[(std::size_t{y} * width + x) * channels + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
  return pixels;
}

// An image with the codes and scales it quantised to: the starting point of the tests below. Grey
// fills only the first entry of the arrays. The scales stay as they are while the tests move
// codes, so a decode of changed codes is still written with these scales.
struct Fixture {
  std::uint32_t width, height, levels;
  bool colour;
  std::array<std::int32_t, 3> bits;
  double threshold;
  std::vector<std::uint8_t> pixels;
  std::array<std::vector<std::int32_t>, 3> codes;
  std::array<std::vector<double>, 3> scales;

  int Channels() const { return colour ? 3 : 1; }
  // Pairs the caller's planes with this fixture's scales and widths. The result refers to both
  // rather than holding copies, and the pricer and optimiser write moves through it into `planes`.
  // Both must therefore outlive it, and a test that needs f.codes unchanged passes a copy.
  std::vector<ChannelCodes> Channels(std::array<std::vector<std::int32_t>, 3>& planes) const {
    std::vector<ChannelCodes> out;
    for (int c = 0; c < Channels(); ++c) out.push_back({planes[c], scales[c], bits[c]});
    return out;
  }
};

// Codes as the library's encode road makes them: forward transform,
// thresholding, quantiser.
Fixture MakeFixture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, bool colour,
                    std::array<std::int32_t, 3> bits, double threshold) {
  // The three empty braces are pixels, codes and scales, filled in below.
  Fixture f{width, height, levels, colour, bits, threshold, {}, {}, {}};
  const int channels = colour ? 3 : 1;
  // The seed comes from the shape, 45 * 31 + 38 = 1433 for the first fixture, so each picture is
  // repeatable.
  f.pixels = Photo(width, height, channels, width * 31 + height);
  const std::size_t n = std::size_t{width} * height;
  std::vector<std::vector<double>> samples(channels, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) samples[c][i] = f.pixels[i * channels + c];
  std::vector<std::vector<double>> planes(channels, std::vector<double>(n));
  if (colour)
    RgbToYuvPlanes(samples[0], samples[1], samples[2], planes[0], planes[1], planes[2], width,
                   height, width, height, levels);
  else
    ForwardHaar(samples[0], planes[0], width, height, width, height, levels);
  for (int c = 0; c < channels; ++c) {
    // Runs for a threshold of 0 as well, as one test below asks for.
    ThresholdPlane(planes[c], threshold, width, height, static_cast<int>(levels));
    f.codes[c].resize(n);
    f.scales[c].resize(levels + 2);
    QuantizePlane(planes[c], f.codes[c], width, height, static_cast<int>(levels), bits[c],
                  f.scales[c]);
  }
  return f;
}

// What a complete decode measures, and so the truth that the pricer's figures are held to. The
// error is a plain sum over all channel bytes, and the bits are those of the two streams, without
// header or scales.
struct Decoded {
  std::uint64_t squaredError = 0;
  std::uint64_t bits = 0;
  std::uint64_t fileBytes = 0;
  std::vector<std::uint8_t> bytes;  // R, G, B (or grey) per pixel
};

// The codes written to a file and decoded by DecodeImage.
Decoded DecodeThroughFile(const Fixture& f, const std::array<std::vector<std::int32_t>, 3>& codes,
                          const TempDir& dir) {
  // Each call writes over the same file, so only the returned values outlast the next call.
  const std::string path = dir.File("image.zeq");
  // Stand for the two planes and scale tables that a grey image lacks.
  const std::vector<std::int32_t> none;
  const std::vector<double> noScales;
  WriteWaveFile(path, codes[0], f.colour ? codes[1] : none, f.colour ? codes[2] : none, f.width,
                f.height, f.colour ? kPixelTypeColour : kPixelTypeGrey, f.levels, f.scales[0],
                f.colour ? f.scales[1] : noScales, f.colour ? f.scales[2] : noScales, f.bits[0],
                f.bits[1], f.bits[2]);
  PixelBuffer pixels;
  WaveHeader header;
  DecodeImage(pixels, header, path, true);
  Decoded d;
  d.fileBytes = std::filesystem::file_size(path);
  const std::size_t n = std::size_t{f.width} * f.height;
  for (std::size_t i = 0; i < n; ++i) {
    if (f.colour) {
      // Colour decodes to four bytes a pixel with blue first. They are turned round to R, G, B to
      // line up with f.pixels: pixel 1 is read from bytes 6, 5 and 4.
      const std::uint8_t rgb[3] = {pixels[4 * i + 2], pixels[4 * i + 1], pixels[4 * i]};
      for (int c = 0; c < 3; ++c) d.bytes.push_back(rgb[c]);
    } else {
      d.bytes.push_back(pixels[i]);
    }
  }
  for (std::size_t i = 0; i < d.bytes.size(); ++i) {
    // Taken in signed 64 bits, so that a decode darker than the original gives a negative
    // difference and not a wrapped one.
    const std::int64_t e = std::int64_t{d.bytes[i]} - f.pixels[i];
    d.squaredError += static_cast<std::uint64_t>(e * e);
  }
  // Stops at the channels in use, because a grey image's other planes are empty and have no first
  // n codes to take.
  for (int c = 0; c < f.Channels(); ++c)
    d.bits += CoderBits(std::span<const std::int32_t>(codes[c]).first(n), f.bits[c]);
  return d;
}

// Builds everything anew at each call, so a test may change what it gets. The zero widths of the
// grey fixture belong to channels it does not have.
std::vector<Fixture> Fixtures() {
  return {
      // Odd sides: unpaired last rows and columns at several steps.
      MakeFixture(45, 38, 3, false, {4, 0, 0}, 6),
      MakeFixture(40, 33, 3, true, {5, 4, 4}, 4),
      // A deep decomposition: the approximation's moves reach the whole image.
      MakeFixture(64, 48, 4, true, {6, 5, 5}, 2),
  };
}

// Where to try a kind of move: a position of channel c and the code to set,
// or nothing when the channel has no such place.
struct Place {
  std::uint32_t x, y;
  std::int32_t code;
};
using Picker = std::function<std::optional<Place>(const MovePricer&, std::uint32_t c,
                                                   std::uint32_t group)>;

// Counts the unbroken zeros before or after place i, which is itself left out. It walks the plane
// as one sequence, as the run coder does, so it crosses row ends: at width 45, the place before i
// = 45 is (44, 0).
std::size_t ZerosAround(const MovePricer& p, std::uint32_t c, std::size_t i, int direction) {
  const std::size_t n = std::size_t{p.Width()} * p.Height();
  std::size_t zeros = 0;
  for (std::size_t j = i;;) {
    // The end is tested before the step, which keeps the unsigned index from passing below 0 or
    // beyond the last code.
    if (direction < 0 ? j == 0 : j + 1 >= n) break;
    j = direction < 0 ? j - 1 : j + 1;
    if (p.Code(c, static_cast<std::uint32_t>(j % p.Width()),
               static_cast<std::uint32_t>(j / p.Width())) != 0)
      break;
    ++zeros;
  }
  return zeros;
}

// Scans a group row by row and returns the first place for which `want` names a new code, so the
// choice is repeatable for given codes. `want` also gets the place's index in the plane, which the
// run kinds need to look at its neighbours.
std::optional<Place> Find(const MovePricer& p, std::uint32_t c, std::uint32_t group,
                          const std::function<std::optional<std::int32_t>(std::int32_t code,
                                                                          std::size_t i)>& want) {
  for (std::uint32_t y = 0; y < p.Height(); ++y)
    for (std::uint32_t x = 0; x < p.Width(); ++x) {
      if (p.GroupAt(x, y) != group) continue;
      // Tests whether there is an answer, not its value, so a move to code 0 counts as found.
      if (auto code = want(p.Code(c, x, y), std::size_t{y} * p.Width() + x))
        return Place{x, y, *code};
    }
  return std::nullopt;
}

// The names are more than labels: the pricing test compares them to count splits and joins, so a
// renamed kind must be renamed there too.
struct MoveKind {
  const char* name;
  Picker pick;
};

// Each kind touches the bit count in its own way: a code appears, vanishes or changes size, or a
// run of zeros is cut or closed. All of them read the pricer's present codes, so the place found
// shifts as moves are taken.
std::vector<MoveKind> MoveKinds() {
  return {
      {"to zero", [](const MovePricer& p, std::uint32_t c, std::uint32_t g) {
         return Find(p, c, g, [](std::int32_t a, std::size_t) -> std::optional<std::int32_t> {
           if (a != 0) return 0;
           return std::nullopt;
         });
       }},
      {"from zero", [](const MovePricer& p, std::uint32_t c, std::uint32_t g) {
         return Find(p, c, g, [](std::int32_t a, std::size_t) -> std::optional<std::int32_t> {
           if (a == 0) return -1;
           return std::nullopt;
         });
       }},
      {"one up", [](const MovePricer& p, std::uint32_t c, std::uint32_t g) {
         return Find(p, c, g, [&](std::int32_t a, std::size_t) -> std::optional<std::int32_t> {
           // Zeros are left to the kind above, and the limit keeps the new code within the
           // channel's width. A code of -1 does become 0 here, so this kind can change the bits as
           // well.
           if (a != 0 && a < p.Largest(c)) return a + 1;
           return std::nullopt;
         });
       }},
      {"one down", [](const MovePricer& p, std::uint32_t c, std::uint32_t g) {
         return Find(p, c, g, [&](std::int32_t a, std::size_t) -> std::optional<std::int32_t> {
           // The mirror of the case above: stops at -Largest, and takes 1 to 0.
           if (a != 0 && a > -p.Largest(c)) return a - 1;
           return std::nullopt;
         });
       }},
      {"splits a run", [](const MovePricer& p, std::uint32_t c, std::uint32_t g) {
         return Find(p, c, g, [&](std::int32_t a, std::size_t i) -> std::optional<std::int32_t> {
           // With six zeros on either side the place lies in a stretch of at least 13. That is
           // long enough for a run at the widths used here: at 6 bits, more than (6 + 4) / 2 = 5
           // zeros must follow the first.
           if (a == 0 && ZerosAround(p, c, i, -1) >= 6 && ZerosAround(p, c, i, +1) >= 6) return 2;
           return std::nullopt;
         });
       }},
      {"joins a run", [](const MovePricer& p, std::uint32_t c, std::uint32_t g) {
         return Find(p, c, g, [&](std::int32_t a, std::size_t i) -> std::optional<std::int32_t> {
           // Three zeros on either side become at least seven in a row. The first then has six
           // after it, over the 5 that a run needs at 6 bits, where three alone have only two.
           if (a != 0 && ZerosAround(p, c, i, -1) >= 3 && ZerosAround(p, c, i, +1) >= 3) return 0;
           return std::nullopt;
         });
       }},
  };
}

// For each kind, channel and group, one move is priced and then checked by writing the changed
// codes to a file and decoding it all. The comparisons are exact integers, so the pricer has to
// reproduce the decoder's rounding and clamping, not just come close.
TEST(MovePricerTest, EveryKindOfMoveIsPricedAsAWholeDecodeMeasuresIt) {
  TempDir dir;
  for (Fixture& f : Fixtures()) {
    SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) +
                 (f.colour ? " colour" : " grey"));
    // Taken moves are written into this copy, which must therefore live as long as the pricer.
    auto codes = f.codes;
    const auto channels = f.Channels(codes);
    MovePricer pricer(f.pixels, f.width, f.height, f.colour ? kPixelTypeColour : kPixelTypeGrey,
                      f.levels, channels);
    Decoded now = DecodeThroughFile(f, codes, dir);
    // The starting state must agree first, or the differences compared below would mean nothing.
    ASSERT_EQ(pricer.Decoded(), now.bytes);
    ASSERT_EQ(pricer.SquaredError(), now.squaredError);
    ASSERT_EQ(pricer.Bits(), now.bits);
    int priced = 0, split = 0, joined = 0;
    for (const MoveKind& kind : MoveKinds())
      for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(f.Channels()); ++c)
        for (std::uint32_t g = 0; g <= f.levels + 1; ++g) {
          const std::optional<Place> place = kind.pick(pricer, c, g);
          // Not each group holds a place for each kind, for instance a long stretch of zeros in a
          // group of few codes.
          if (!place) continue;
          SCOPED_TRACE(std::string(kind.name) + ", channel " + std::to_string(c) + ", group " +
                       std::to_string(g));
          // The pricer changes its planes only when a move is taken.
          auto movedCodes = codes;
          movedCodes[c][std::size_t{place->y} * f.width + place->x] = place->code;
          // Price works the move out and keeps it pending. Take, below, commits the move priced
          // last.
          const optimise::MovePrice price = pricer.Price(c, place->x, place->y, place->code);
          const Decoded moved = DecodeThroughFile(f, movedCodes, dir);
          ASSERT_EQ(price.errorChange, static_cast<std::int64_t>(moved.squaredError) -
                                           static_cast<std::int64_t>(now.squaredError));
          ASSERT_EQ(price.bitChange,
                    static_cast<std::int64_t>(moved.bits) - static_cast<std::int64_t>(now.bits));
          // Header and scales are the same size in both files, so the difference in file size is
          // that of the packed streams.
          ASSERT_EQ(price.byteChange, static_cast<std::int64_t>(moved.fileBytes) -
                                          static_cast<std::int64_t>(now.fileBytes));
          // Every other move is kept, so that later ones are priced against
          // a changed decode.
          if (priced++ % 2 == 0) {
            // Moves 0, 2, 4 and so on are taken. The others must leave no trace, which the next
            // comparison shows, since `now` stays as it was.
            pricer.Take();
            now = moved;
            // Take has to write the new code into the caller's plane as well as into its own
            // decode.
            ASSERT_EQ(codes, movedCodes);
            ASSERT_EQ(pricer.Decoded(), now.bytes);
            ASSERT_EQ(pricer.SquaredError(), now.squaredError);
            ASSERT_EQ(pricer.Bits(), now.bits);
          }
          split += std::string(kind.name) == "splits a run";
          joined += std::string(kind.name) == "joins a run";
        }
    // These floors keep the test from passing merely because the pickers found nothing to try.
    EXPECT_GT(priced, 20);
    EXPECT_GT(split, 0);
    EXPECT_GT(joined, 0);
  }
}

// A pricer of the first channel alone holds only the others' samples: it
// starts from the same decode, prices the first channel's moves as the full
// pricer does, and refuses a move of another channel.
TEST(MovePricerTest, OneMovingChannelPricesAsAllDo) {
  // Runs two pricers side by side through the same moves of channel 0. Only the colour fixtures
  // serve, as grey has no other channel to hold still.
  for (Fixture& f : Fixtures()) {
    if (!f.colour) continue;
    SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height));
    // Each pricer needs its own copy, since both write the moves they take.
    auto allCodes = f.codes, oneCodes = f.codes;
    MovePricer all(f.pixels, f.width, f.height, kPixelTypeColour, f.levels, f.Channels(allCodes));
    // The last argument is the number of channels, from the first, whose codes may move.
    MovePricer one(f.pixels, f.width, f.height, kPixelTypeColour, f.levels, f.Channels(oneCodes),
                   1);
    ASSERT_EQ(one.Decoded(), all.Decoded());
    ASSERT_EQ(one.SquaredError(), all.SquaredError());
    int priced = 0;
    for (const MoveKind& kind : MoveKinds())
      for (std::uint32_t g = 0; g <= f.levels + 1; ++g) {
        // Picked from one pricer for both, which works because their first channels hold the same
        // codes at each turn.
        const std::optional<Place> place = kind.pick(all, 0, g);
        if (!place) continue;
        const auto a = all.Price(0, place->x, place->y, place->code);
        const auto b = one.Price(0, place->x, place->y, place->code);
        EXPECT_EQ(b.errorChange, a.errorChange);
        EXPECT_EQ(b.bitChange, a.bitChange);
        // Both must take the move, or the next prices would start from different decodes.
        all.Take();
        one.Take();
        ++priced;
      }
    EXPECT_GT(priced, 5);
    EXPECT_EQ(one.Decoded(), all.Decoded());
    // Covers the second and third channels too, which no move here may have touched.
    EXPECT_EQ(oneCodes, allCodes);
    // Channels count from 0, so with one moving channel, number 1 is already refused.
    EXPECT_THROW(one.Price(1, 0, 0, 1), std::logic_error);
  }
}

// A change that reaches nothing, committed after another was carried
// through the same working patches, leaves the pyramid as it was: the
// next change next to the first is synthesised as a whole decode of the
// codes gives it.
TEST(SynthesisPyramidTest, AChangeThatReachesNothingCommitsNothing) {
  // Carries three changes through one set of working patches: one that reaches the samples but is
  // not committed, one that reaches nothing and is committed, and a neighbour of the first.
  // Anything left over from the first that slipped into the commit would show in the third.
  const Fixture f = MakeFixture(45, 38, 3, false, {4, 0, 0}, 6);
  // Stays in force to the end of the test, so that both pyramids are computed under the same
  // floating-point setting. The final comparison of doubles is exact.
  numeric::ScopedExtendedPrecision precision;
  const kernels::DecodeKernels& k = kernels::ActiveDecodeKernels();
  std::vector<double> scratch;
  optimise::SynthesisPyramid pyramid(f.codes[0], f.scales[0], f.width, f.height, f.levels, k,
                                     scratch);
  // Shared on purpose by all three calls of Propagate: fresh patches for each would leave nothing
  // stale to go wrong.
  std::vector<optimise::Patch> chain, between;
  optimise::PatchWork work;
  // Two neighbouring details of the finest group (top right quarter), in
  // columns whose horizontal pairs read each other.
  const std::uint32_t half = f.width / 2, x = half + 6, y = 5;
  // The change in a group 0 coefficient when its code moves by one. Adding 7 steps must match
  // adding 7 to the code further down.
  const double step = quantise::DequantizeFactor(f.scales[0][0]);
  auto detail = [&](std::uint32_t at, double value) {
    optimise::Patch p;
    // The bounds are half open: from at up to but not including at + 1, so the patch is a single
    // coefficient.
    p.Resize(at, y, at + 1, y + 1);
    p.At(at, y) = value;
    return p;
  };
  const double first = pyramid.StepInput(0, x, y);
  // Leaves its result in chain alone. The pyramid keeps its old values until Commit, which this
  // change does not get.
  pyramid.Propagate(0, detail(x, first + 9 * step), chain, between, work);
  // Makes sure that the working patches really hold an earlier result before the empty change goes
  // through them.
  ASSERT_GT(chain[0].Width(), 0);
  // A group-1 coefficient set to its own value: nothing below it changes.
  optimise::Patch same;
  same.Resize(1, 1, 2, 2);
  same.At(1, 1) = pyramid.StepInput(1, 1, 1);
  pyramid.Propagate(1, same, chain, between, work);
  // A width of 0 marks a patch with no change, so chain[0] must not keep the extent of the first
  // change.
  EXPECT_EQ(chain[0].Width(), 0);
  pyramid.Commit(1, same, chain, between);

  const std::uint32_t next = x + 1;
  const double second = pyramid.StepInput(0, next, y);
  pyramid.Propagate(0, detail(next, second + 7 * step), chain, between, work);
  auto codes = f.codes[0];
  codes[std::size_t{y} * f.width + next] += 7;
  // The reference is synthesised from scratch from the codes with the one change made. The first
  // change is absent from it, as it was not committed.
  const optimise::SynthesisPyramid whole(codes, f.scales[0], f.width, f.height, f.levels, k,
                                         scratch, true);
  const optimise::Patch& got = chain[0];
  ASSERT_GT(got.Width(), 0);
  for (std::int64_t py = 0; py < f.height; ++py)
    for (std::int64_t px = 0; px < f.width; ++px) {
      // Inside the patch its new values count, outside it the pyramid's old samples. Comparing the
      // whole image thus also catches a patch that is too small.
      const bool inside = px >= got.x0 && px < got.x1 && py >= got.y0 && py < got.y1;
      const double now = inside ? got.At(px, py) : pyramid.Samples()[py * f.width + px];
      ASSERT_EQ(now, whole.Samples()[py * f.width + px]) << px << "," << py;
    }
}

// Checks the search by decoding its result afresh: the report must match that decode, the cost
// must fall, and neither bits nor file may grow.
TEST(OptimiseCodesTest, LowersTheDecodedCostWithinTheStartingSize) {
  TempDir dir;
  // Every move priced over every channel, and the cheapest effort's search:
  // the first channel alone, moves screened by the plain synthesis.
  optimise::OptimiseSettings every;
  every.sweeps = 3;
  optimise::OptimiseSettings cheapest = optimise::EffortSettings(1);
  cheapest.steer = false;
  for (const optimise::OptimiseSettings& search : {every, cheapest})
  for (Fixture& f : Fixtures()) {
    SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) + " channels " +
                 std::to_string(search.channels));
    const Decoded start = DecodeThroughFile(f, f.codes, dir);
    // The search rewrites the codes in place, so it gets a copy and f.codes remains for the
    // comparisons.
    auto codes = f.codes;
    optimise::OptimiseSettings settings = search;
    settings.lambda = f.colour ? 100 : 35;
    // Takes off what the streams do not use: 36 bytes of header and 8 for each scale. The grey 45
    // x 38 image with 3 levels has 5 scales, so 36 + 40 = 76 bytes come off.
    settings.maxStreamBytes = start.fileBytes - 36 - f.Channels() * (f.levels + 2) * 8;
    const optimise::OptimiseReport report =
        optimise::OptimiseCodes(f.pixels, f.width, f.height,
                                f.colour ? kPixelTypeColour : kPixelTypeGrey, f.levels,
                                f.Channels(codes), settings);
    const Decoded end = DecodeThroughFile(f, codes, dir);
    EXPECT_EQ(report.startSquaredError, start.squaredError);
    EXPECT_EQ(report.startBits, start.bits);
    EXPECT_EQ(report.squaredError, end.squaredError);
    EXPECT_EQ(report.bits, end.bits);
    EXPECT_GT(report.moves, 0u);
    // The cost the search lowers: squared error plus lambda for each stream bit. At lambda 100, a
    // move that saves 3 bits pays if it adds less than 300 to the error.
    const double before = start.squaredError + settings.lambda * start.bits;
    const double after = end.squaredError + settings.lambda * end.bits;
    EXPECT_LT(after, before);
    EXPECT_LE(end.bits, start.bits);
    EXPECT_LE(end.fileBytes, start.fileBytes);
    // Channels past those searched keep their codes.
    for (int c = search.channels == 0 ? 3 : static_cast<int>(search.channels); c < f.Channels(); ++c)
      EXPECT_EQ(codes[static_cast<std::size_t>(c)], f.codes[static_cast<std::size_t>(c)]);
  }
}

// A sweep at a lambda so high that it frees bytes: the refill of the finest
// groups spends them again, lowering the error, within the size.
TEST(OptimiseCodesTest, BytesASweepLeavesAreSpentOnTheFinestGroups) {
  // Runs the same search with and without the refill, from the same codes and under the same byte
  // limit, so that any difference is the refill's doing.
  TempDir dir;
  for (Fixture& f : Fixtures()) {
    SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height));
    const Decoded start = DecodeThroughFile(f, f.codes, dir);
    optimise::OptimiseSettings settings = optimise::EffortSettings(2);
    // Twenty times the lambda of the test above, so that giving up bits pays far more often.
    settings.lambda = f.colour ? 2000 : 700;
    settings.maxStreamBytes = start.fileBytes - 36 - f.Channels() * (f.levels + 2) * 8;
    // Only the number of groups to refill differs between calls. The result goes into the planes
    // passed in.
    auto run = [&](std::uint32_t refillGroups, std::array<std::vector<std::int32_t>, 3>& codes) {
      settings.refillGroups = refillGroups;
      return optimise::OptimiseCodes(f.pixels, f.width, f.height,
                                     f.colour ? kPixelTypeColour : kPixelTypeGrey, f.levels,
                                     f.Channels(codes), settings);
    };
    auto plainCodes = f.codes, refilledCodes = f.codes;
    const optimise::OptimiseReport plain = run(0, plainCodes);
    const optimise::OptimiseReport refilled = run(3, refilledCodes);
    // The sweep alone leaves bytes over; the refill spends some of them.
    ASSERT_LT(plain.streamBytes * 1000, settings.maxStreamBytes * 995);
    // Depends on the assertion above it: the sweep alone must stop more than 0.5% below the limit,
    // or there would be no room to refill.
    EXPECT_GT(refilled.streamBytes, plain.streamBytes);
    EXPECT_LT(refilled.squaredError, plain.squaredError);
    const Decoded end = DecodeThroughFile(f, refilledCodes, dir);
    EXPECT_EQ(refilled.squaredError, end.squaredError);
    EXPECT_LE(end.fileBytes, start.fileBytes);
  }
}

// The file's decode through DecodeImageFromStream: squared error against
// the pixels.
std::uint64_t DecodedError(const std::vector<std::uint8_t>& file, const Fixture& f) {
  SpanStream stream(file);
  PixelBuffer pixels;
  WaveHeader header;
  DecodeImageFromStream(stream, pixels, header);
  std::uint64_t sum = 0;
  const std::size_t n = std::size_t{f.width} * f.height;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < f.Channels(); ++c) {
      // Blue comes first in memory, so counting down from byte 2 gives red for c = 0 and blue for
      // c = 2, the order of f.pixels.
      const int decoded = f.colour ? pixels[4 * i + 2 - c] : pixels[i];
      const int e = decoded - f.pixels[i * f.Channels() + c];
      sum += static_cast<std::uint64_t>(e * e);
    }
  return sum;
}

// Tries the three kinds of target, which differ in the bound that is set: a byte count, a squared
// error, or neither. The reported error is checked against a separate decode each time.
TEST(OptimiseFileTest, EachTargetKeepsItsBoundAndGains) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height));
    MemoryStream written;
    WriteWaveStream(written, f.codes[0], f.codes[1], f.codes[2], f.width, f.height,
                    f.colour ? kPixelTypeColour : kPixelTypeGrey, f.levels, f.scales[0],
                    f.scales[1], f.scales[2], f.bits[0], f.bits[1], f.bits[2]);
    // Kept as the common input, so each effort and target starts from the same file and not from
    // an earlier result.
    const std::vector<std::uint8_t> start = written.bytes();
    const std::uint64_t startError = DecodedError(start, f);
    // About the trade the plain road's codes were made at.
    const double lambda = f.colour ? 12 : 4;
    for (int effort = 1; effort <= optimise::kMaxEffort; ++effort) {
      SCOPED_TRACE("effort " + std::to_string(effort));
      // Whatever comes back keeps the target's bound, and a file that
      // changed is better by the target's measure; the highest effort finds
      // one for a size and a quality.
      const bool highest = effort == optimise::kMaxEffort;
      // A size: at most the start's bytes, less error.
      optimise::FileTarget size;
      size.lambda = lambda;
      size.maxBytes = start.size();
      const optimise::OptimisedFile sized = optimise::OptimiseFile(f.pixels, start, effort, size);
      // Only the highest effort has to find an improvement. A lower one may hand the file back.
      EXPECT_TRUE(sized.changed || !highest);
      EXPECT_LE(sized.bytes.size(), start.size());
      EXPECT_EQ(sized.squaredError, DecodedError(sized.bytes, f));
      // Reads as an implication: if the file changed, its error must be strictly lower. An
      // unchanged file passes.
      EXPECT_TRUE(!sized.changed || sized.squaredError < startError);
      // A PSNR: at most the start's error, and a smaller file if another.
      optimise::FileTarget psnr;
      psnr.lambda = lambda;
      psnr.maxSquaredError = startError;
      const optimise::OptimisedFile bounded = optimise::OptimiseFile(f.pixels, start, effort, psnr);
      EXPECT_EQ(bounded.squaredError, DecodedError(bounded.bytes, f));
      EXPECT_LE(bounded.squaredError, startError);
      // The same form with the roles swapped: the error is bounded, so a changed file has to be
      // smaller.
      EXPECT_TRUE(!bounded.changed || bounded.bytes.size() < start.size());
      // A quality: error plus lambda times bits falls.
      optimise::FileTarget quality;
      quality.lambda = lambda;
      const optimise::OptimisedFile traded = optimise::OptimiseFile(f.pixels, start, effort, quality);
      EXPECT_TRUE(traded.changed || !highest);
      EXPECT_EQ(traded.squaredError, DecodedError(traded.bytes, f));
      // Bytes are multiplied by 8 because lambda is a price per bit. Equality is allowed, since
      // the start itself may come back.
      EXPECT_LE(traded.squaredError + lambda * 8 * traded.bytes.size(),
                startError + lambda * 8 * start.size());
    }
    // Effort 0 gives the file back as it was.
    optimise::FileTarget any;
    any.lambda = lambda;
    const optimise::OptimisedFile same = optimise::OptimiseFile(f.pixels, start, 0, any);
    EXPECT_FALSE(same.changed);
    // Compares the bytes themselves, so a file rewritten with the same content and size but
    // another layout would fail.
    EXPECT_EQ(same.bytes, start);
  }
}

TEST(OptimiseCodesTest, RefusesWhatDoesNotDescribeAnImage) {
  // A valid 16 x 16 grey image with 2 levels, hence 4 scales. The calls below each spoil one thing
  // about it.
  Fixture f = MakeFixture(16, 16, 2, false, {4, 0, 0}, 0);
  auto codes = f.codes;
  auto channels = f.Channels(codes);
  const optimise::OptimiseSettings settings;
  auto run = [&](std::uint32_t pixelType, std::span<const ChannelCodes> c,
                 std::span<const std::uint8_t> pixels) {
    optimise::OptimiseCodes(pixels, 16, 16, pixelType, 2, c, settings);
  };
  EXPECT_THROW(run(16, channels, f.pixels), std::invalid_argument);
  // Colour needs three channels of codes and 768 bytes of pixels, where this fixture has one
  // channel and 256 bytes.
  EXPECT_THROW(run(kPixelTypeColour, channels, f.pixels), std::invalid_argument);
  EXPECT_THROW(run(kPixelTypeGrey, channels, std::span(f.pixels).first(100)),
               std::invalid_argument);
  // Copies the descriptions only; the codes and scales they refer to are still the fixture's.
  // `channels` therefore stays valid for the last call.
  auto wide = channels;
  wide[0].bits = 9;
  EXPECT_THROW(run(kPixelTypeGrey, wide, f.pixels), std::invalid_argument);
  auto shortTable = channels;
  // Leaves 2 of the 4 scales that 2 levels call for.
  shortTable[0].scales = shortTable[0].scales.first(2);
  EXPECT_THROW(run(kPixelTypeGrey, shortTable, f.pixels), std::invalid_argument);
  // The unspoiled call must pass, which shows that the refusals above came from the altered
  // argument. It stands last because a real search may change the codes.
  EXPECT_NO_THROW(run(kPixelTypeGrey, channels, f.pixels));
}

}  // namespace
}  // namespace wave::testing

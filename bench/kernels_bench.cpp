// Micro-benchmarks of the codec's kernels: every kernel on a row of a
// typical size, the scalar reference beside each fast kernel set this CPU
// has. Items per second are samples (or codes) per second.
//
//   build-bench/wave-bench-kernels [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <random>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "kernels/decode_kernels.hpp"
#include "kernels/encode_kernels.hpp"
#include "wave/cpu.hpp"
#include "wave/coding.hpp"

namespace {

using wave::CpuSet;

// Times codec kernels on made-up rows, so no picture file is needed. Fixed seeds give every CPU
// set the same input, which makes the times of one kernel comparable across sets. The main
// function reads its own options, then registers the kernel benchmarks once per wanted set through
// Register, which drops the sets that are not available here and runs each body under a precision
// guard. The coding and packing benchmarks have no sets and register themselves with BENCHMARK
// before main starts. Registration has to be finished before RunSpecifiedBenchmarks, which runs
// what it finds registered at that point.
constexpr std::size_t kRow = 4096;  // a row of the ~12-megapixel image

// Coefficients as a decoder sees them: mostly zero details at about one bit
// per pixel, low values of a smooth picture.
std::vector<double> Coefficients(std::size_t count, double zeroShare, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-40.0, 40.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> v(count);
  // A second number is drawn only when the first does not give a zero, so another zeroShare
  // changes the whole sequence and not just where the zeros fall. A share of 0.0 forces no zeros,
  // because unit never goes below 0; 0.8 leaves about 820 of 4096 values nonzero.
  for (std::size_t i = 0; i < count; ++i) v[i] = unit(rng) < zeroShare ? 0.0 : value(rng);
  return v;
}

std::vector<double> Samples(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(0.0, 255.0);
  std::vector<double> v(count);
  for (double& x : v) x = value(rng);
  return v;
}

std::vector<std::int32_t> Codes(std::size_t count, double zeroShare, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> value(-255, 255);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::int32_t> v(count);
  // The drawn range contains 0 itself, so slightly more than zeroShare of the codes are zero. No
  // magnitude exceeds 255, which fits in eight bits.
  for (auto& c : v) c = unit(rng) < zeroShare ? 0 : value(rng);
  return v;
}

// The line kernel's input: low values of a smooth picture, then details.
std::vector<double> SynthesisLine(std::size_t length, double zeroShare) {
  // The seeds are fixed here, so two calls with the same arguments return equal lines. The samples
  // only supply texture for the first half; the second half is overwritten by the details. With an
  // odd length the last element would keep its raw sample, so callers pass an even one.
  std::vector<double> line = Samples(length, 7);
  const std::vector<double> details = Coefficients(length / 2, zeroShare, 8);
  for (std::size_t i = 0; i < length / 2; ++i) {
    // The wave stays between 50 and 150, and the texture, a sample below 255 divided by 64, adds
    // less than 4.
    line[i] = 100.0 + 50.0 * std::sin(static_cast<double>(i) / 40.0) + line[i] / 64.0;
    line[length / 2 + i] = details[i];
  }
  return line;
}

void Register(const std::string& name, CpuSet set,
              const std::function<void(benchmark::State&, CpuSet)>& body) {
  // An unavailable set is passed over without a message, so callers may list sets of several
  // processor families and only the usable ones are timed.
  if (!wave::CpuSetAvailable(set)) return;
  const std::string label = name + "/" + wave::CpuSetName(set);
  // The body is captured by copy because the benchmark runs long after this call has returned and
  // its argument is gone.
  benchmark::RegisterBenchmark(label.c_str(), [body, set](benchmark::State& state) {
    // The guard lasts only as long as its scope, so it has to be made inside the running benchmark
    // and not at registration. It covers the body's preparation of inputs as well as its timed
    // loop.
    wave::numeric::ScopedExtendedPrecision precision;
    body(state, set);
  });
}

void SynthesiseLine(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::DecodeKernelsOf(set);
  const std::vector<double> in = SynthesisLine(kRow, 0.8);
  std::vector<double> out(kRow);
  // The buffers are made before the loop, so neither allocation nor random numbers are timed.
  // DoNotOptimize makes the output count as used, so that the compiler cannot treat the work as
  // dead.
  for (auto _ : state) {
    k.synthesiseLine(in.data(), out.data(), kRow);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

// The pair kernel on five low rows and three detail rows of kRow columns.
void RunSynthesisePair(benchmark::State& state, CpuSet set,
                       const std::vector<std::vector<double>>& low,
                       const std::vector<std::vector<double>>& detail) {
  const auto& k = wave::kernels::DecodeKernelsOf(set);
  wave::kernels::SynthesisPair pair{};
  // The pair only borrows pointers: low must hold at least five rows and detail three, each of
  // kRow values, and they must outlive the loop.
  for (int i = 0; i < 5; ++i) pair.low[i] = low[i].data();
  for (int i = 0; i < 3; ++i) pair.detail[i] = detail[i].data();
  std::vector<double> first(kRow), second(kRow);
  for (auto _ : state) {
    k.synthesisePair(pair, first.data(), second.data(), kRow);
    benchmark::DoNotOptimize(first.data());
  }
  // One call fills two output rows, so an iteration counts 8192 samples and the rate stays
  // comparable with the kernels that make one row.
  state.SetItemsProcessed(state.iterations() * 2 * kRow);
}

void SynthesisePair(benchmark::State& state, CpuSet set) {
  std::vector<std::vector<double>> low, detail;
  // The five low rows are equal, since SynthesisLine seeds itself the same way each time, while
  // the three detail rows below get seeds of their own, 20 to 22.
  for (int i = 0; i < 5; ++i) low.push_back(SynthesisLine(kRow, 0.0));
  for (int i = 0; i < 3; ++i) detail.push_back(Coefficients(kRow, 0.8, 20 + i));
  RunSynthesisePair(state, set, low, detail);
}

// The pair kernel on the decoder's commonest rows at about one bit per
// pixel: zero details between low rows of a smooth picture, so that most
// pairs lean both ways.
void SynthesisePairSmooth(benchmark::State& state, CpuSet set) {
  std::vector<std::vector<double>> low(5, std::vector<double>(kRow)), detail;
  // Each row is the same wave moved on by 7 columns, so neighbouring rows differ gently. The
  // integer hash adds a repeatable ripple from 0 to just under 2 without a random generator; at x
  // = 0 and r = 3 it is 3 / 512, about 0.006.
  for (std::size_t r = 0; r < 5; ++r)
    for (std::size_t x = 0; x < kRow; ++x)
      low[r][x] = 100.0 + 50.0 * std::sin(static_cast<double>(x + 7 * r) / 40.0) +
                  static_cast<double>((x * 2654435761u + r) % 1000) / 512.0;
  // All three rows share seed 30 so that their nonzero details stand in the same columns. About 2
  // columns in 100 then hold any detail; independent rows would spread them over nearly 6 in 100,
  // as 1 - 0.98^3 is 0.059.
  for (int i = 0; i < 3; ++i) detail.push_back(Coefficients(kRow, 0.98, 30));
  RunSynthesisePair(state, set, low, detail);
}

// The end of a colour decode: a row of Y, U, V (low values then details)
// to packed pixels.
void FinishColourRow(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::DecodeKernelsOf(set);
  const std::vector<double> y = SynthesisLine(kRow, 0.7);
  std::vector<double> u = SynthesisLine(kRow, 0.9), v = SynthesisLine(kRow, 0.9);
  for (std::size_t i = 0; i < kRow / 2; ++i) {  // chroma near zero
    // Only the low half is moved: a low value of 150 becomes 6.25 and one of 50 becomes -6.25. The
    // details in the second half keep their range of -40 to 40.
    u[i] = (u[i] - 100.0) / 8.0;
    v[i] = (v[i] - 100.0) / 8.0;
  }
  // The output takes four bytes per pixel. The scratch space of six rows is also made once, out
  // here, so that the kernel's time contains no allocation.
  std::vector<std::uint8_t> out(4 * kRow);
  std::vector<double> scratch(6 * kRow);
  for (auto _ : state) {
    k.finishColourRow(y.data(), u.data(), v.data(), out.data(), kRow, scratch.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

void YuvToRgb(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::DecodeKernelsOf(set);
  // Y covers 0 to 255 while U and V lie between -40 and 40 with no forced zeros, so nearly every
  // pixel has some colour to convert.
  const std::vector<double> y = Samples(kRow, 1), u = Coefficients(kRow, 0.0, 2),
                            v = Coefficients(kRow, 0.0, 3);
  std::vector<double> r(kRow), g(kRow), b(kRow);
  for (auto _ : state) {
    k.yuvToRgbRow(y.data(), u.data(), v.data(), r.data(), g.data(), b.data(), kRow);
    benchmark::DoNotOptimize(g.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

void Dequantize(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::DecodeKernelsOf(set);
  // Four codes in five are forced to zero, which leaves about 820 nonzero ones in the row.
  const std::vector<std::int32_t> codes = Codes(kRow, 0.8, 4);
  std::vector<double> out(kRow);
  for (auto _ : state) {
    k.dequantizeRow(codes.data(), out.data(), kRow, 0.123456789);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

void PackPixels(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::DecodeKernelsOf(set);
  // The three planes come from different seeds and stay within 0 to 255, so this times pixels
  // whose values already lie in the range of a byte.
  const std::vector<double> r = Samples(kRow, 5), g = Samples(kRow, 6), b = Samples(kRow, 7);
  std::vector<std::uint8_t> out(4 * kRow);
  for (auto _ : state) {
    k.rgbToWords(r.data(), g.data(), b.data(), out.data(), kRow);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

// The analysis, the forward colour conversion and the thresholded road's
// keeping: the set's table.
const wave::kernels::EncodeKernels& TransformKernelsOf(CpuSet set) {
  return wave::kernels::EncodeKernelsOf(set);
}

void AnalyseLine(benchmark::State& state, CpuSet set) {
  // Unlike the bodies that bind a reference, this one takes its own copy of the kernel table, made
  // before the timed loop.
  const auto k = TransformKernelsOf(set);
  const std::vector<double> in = Samples(kRow, 9);
  std::vector<double> out(kRow);
  for (auto _ : state) {
    k.analyseLine(in.data(), out.data(), kRow);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

void AnalysePair(benchmark::State& state, CpuSet set) {
  const auto k = TransformKernelsOf(set);
  const std::vector<double> upper = Samples(kRow, 10), lower = Samples(kRow, 11);
  std::vector<double> low(kRow), detail(kRow);
  for (auto _ : state) {
    k.analysePair(upper.data(), lower.data(), low.data(), detail.data(), kRow);
    benchmark::DoNotOptimize(low.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRow);
}

// Step 0 on a pair of rows: both rows along the row, then the pair across.
void AnalyseRowPair(benchmark::State& state, CpuSet set) {
  const auto k = TransformKernelsOf(set);
  const std::vector<double> upper = Samples(kRow, 22), lower = Samples(kRow, 23);
  // Here low and detail each take a full row; scratch must hold two.
  std::vector<double> low(kRow), detail(kRow), scratch(2 * kRow);
  for (auto _ : state) {
    k.analyseRowPair(upper.data(), lower.data(), low.data(), detail.data(), kRow, scratch.data());
    benchmark::DoNotOptimize(low.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRow);
}

// A pair of rows as a thresholded encode streams them: the Y samples of a
// smooth picture's 8-bit pixels with fine texture and now and then an edge,
// the lower row like the upper, so that at the threshold below one or two
// details in a hundred survive.
constexpr double kSmoothThreshold = 20.0;

std::vector<double> SmoothBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> texture(-3.0, 3.0);
  std::uniform_int_distribution<int> edge(0, 47);
  std::vector<double> v(count);
  double step = 0.0;
  for (std::size_t x = 0; x < count; ++x) {
    // A toggle comes on average once in 48 samples, about 85 times in a row of 4096, and the level
    // then holds until the next one. With the step at 0 or 80 the sum runs from 37 to 223, so the
    // rounded values fit a byte without clamping.
    if (edge(rng) == 0) step = step == 0.0 ? 80.0 : 0.0;
    v[x] = std::round(90.0 + 50.0 * std::sin(static_cast<double>(x) / 60.0) + step +
                      texture(rng));
  }
  return v;
}

void SmoothRowPair(std::vector<double>& upper, std::vector<double>& lower) {
  std::vector<double> rgb[2][3];
  for (std::uint32_t c = 0; c < 3; ++c) {
    // Seeds 24 to 26 make the upper row's channels and 34 to 36 the material for the lower row, so
    // no two of these rows repeat each other.
    rgb[0][c] = SmoothBytes(kRow, 24 + c);
    const std::vector<double> other = SmoothBytes(kRow, 34 + c);
    rgb[1][c] = rgb[0][c];
    // In the first 8 columns of every 512 the lower row takes the other row outright, 64 columns
    // in all, which gives some strong differences between the rows. Elsewhere it moves a sixteenth
    // of the way, rounded: upper 90 and other 170 give 95.
    for (std::size_t x = 0; x < kRow; ++x)  // alike, edges in the same places
      rgb[1][c][x] = x % 512 < 8 ? other[x]
                                 : rgb[0][c][x] + std::round((other[x] - rgb[0][c][x]) / 16.0);
  }
  // The Reference table is used whichever set is being timed, so that all sets start from the same
  // Y rows.
  const auto& k = wave::kernels::EncodeKernelsOf(CpuSet::Reference);
  // The conversion has to write U and V somewhere, but only Y is wanted; the second call simply
  // overwrites what the first left here.
  std::vector<double> u(kRow), v(kRow);
  upper.resize(kRow);
  lower.resize(kRow);
  k.rgbToYuvRow(rgb[0][0].data(), rgb[0][1].data(), rgb[0][2].data(), upper.data(), u.data(),
                v.data(), kRow);
  k.rgbToYuvRow(rgb[1][0].data(), rgb[1][1].data(), rgb[1][2].data(), lower.data(), u.data(),
                v.data(), kRow);
}

// A thresholded road's step on a pair of rows: analyseAndKeepRowPair, or
// (AnalyseRowPairThenKeep) analyseRowPair and keepRow over its details.
template <bool Fused>
void AnalyseAndKeep(benchmark::State& state, CpuSet set) {
  const auto k = TransformKernelsOf(set);
  std::vector<double> upper, lower;
  SmoothRowPair(upper, lower);
  std::vector<double> low(kRow), detail(kRow), scratch(4 * kRow + 16);
  std::vector<double> upperValue(kRow + 8), lowerValue(kRow + 8);
  std::vector<std::uint32_t> upperAt(kRow + 8), lowerAt(kRow + 8);
  std::size_t kept = 0;
  for (auto _ : state) {
    // The extremes start beyond any value of these rows, the minimum high and the maximum low, and
    // are reset in each iteration so that a pass does not begin with the results of the last one.
    double lo = 1e8, hi = -1e8;
    if constexpr (Fused) {
      // Both records are built afresh in each iteration because their kept counts are read back
      // after the call. The leading 0 and 8192 match the values handed to keepRow in the other
      // branch.
      wave::kernels::KeptRow u{0, upperAt.data(), upperValue.data(), 0};
      wave::kernels::KeptRow l{kRow * 2, lowerAt.data(), lowerValue.data(), 0};
      k.analyseAndKeepRowPair(upper.data(), lower.data(), kRow, kSmoothThreshold, low.data(), lo,
                              hi, u, l, scratch.data());
      kept = u.kept + l.kept;
    } else {
      k.analyseRowPair(upper.data(), lower.data(), low.data(), detail.data(), kRow,
                       scratch.data());
      // The first half of low holds low values that must not be thresholded here, so only its
      // second half, 2048 details, goes to keepRow.
      kept = k.keepRow(low.data() + kRow / 2, kRow / 2, kSmoothThreshold, lo, hi, 0,
                       upperAt.data(), upperValue.data());
      // The same lo and hi are passed on, so the extremes cover the details of both rows. All 4096
      // values of this row are candidates, and their count is added to the upper row's.
      kept += k.keepRow(detail.data(), kRow, kSmoothThreshold, lo, hi, kRow * 2, lowerAt.data(),
                        lowerValue.data());
    }
    benchmark::DoNotOptimize(low.data());
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  // The candidates are 2048 from the upper row and 4096 from the lower, 1.5 * kRow together, so
  // the counter is the share that survived: 92 kept of 6144 shows as 0.015. It comes from the last
  // iteration, which had the same input as the others.
  state.counters["kept"] = static_cast<double>(kept) / (1.5 * kRow);
  state.SetItemsProcessed(state.iterations() * 2 * kRow);
}

void RgbToYuv(benchmark::State& state, CpuSet set) {
  const auto k = TransformKernelsOf(set);
  const std::vector<double> r = Samples(kRow, 12), g = Samples(kRow, 13), b = Samples(kRow, 14);
  std::vector<double> y(kRow), u(kRow), v(kRow);
  for (auto _ : state) {
    k.rgbToYuvRow(r.data(), g.data(), b.data(), y.data(), u.data(), v.data(), kRow);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

// Interleaved 8-bit pixels, as an encoder reads them from a file.
void RgbBytesToYuv(benchmark::State& state, CpuSet set) {
  const auto k = TransformKernelsOf(set);
  std::vector<std::uint8_t> pixels(3 * kRow);
  const std::vector<double> samples = Samples(3 * kRow, 16);
  // The cast cuts off the fraction, so 254.9 becomes 254. It relies on Samples staying within 0 to
  // 255, since converting a double outside the byte's range is undefined.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(samples[i]);
  std::vector<double> y(kRow), u(kRow), v(kRow);
  for (auto _ : state) {
    k.rgbBytesToYuvRow(pixels.data(), y.data(), u.data(), v.data(), kRow);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

void Quantize(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::EncodeKernelsOf(set);
  const std::vector<double> c = Coefficients(kRow, 0.5, 15);
  std::vector<std::int32_t> codes(kRow);
  for (auto _ : state) {
    k.quantizeRow(c.data(), codes.data(), kRow, 6.375);
    benchmark::DoNotOptimize(codes.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

void Threshold(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::EncodeKernelsOf(set);
  const std::vector<double> c = Coefficients(kRow, 0.2, 21);
  std::vector<double> work(kRow);
  for (auto _ : state) {
    // The kernel changes its row in place, so each iteration needs a fresh copy, or later ones
    // would time a row already thresholded. The pause keeps the copying out of the result. About a
    // tenth of the nonzero values lie within 4 of zero.
    state.PauseTiming();
    work = c;
    state.ResumeTiming();
    benchmark::DoNotOptimize(k.thresholdRow(work.data(), kRow, 4.0));
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

void ScanExtremes(benchmark::State& state, CpuSet set) {
  const auto& k = wave::kernels::EncodeKernelsOf(set);
  const std::vector<double> c = Coefficients(kRow, 0.5, 16);
  for (auto _ : state) {
    // Both bounds are reset for each pass, so that every iteration has the same updating to do.
    double lo = 1e8, hi = -1e8;
    k.scanExtremesRow(c.data(), kRow, lo, hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}

// The file layer's coding and packing (scalar; no kernel sets).
constexpr std::size_t kPlane = 1 << 20;

void EncodeCodes(benchmark::State& state) {
  const std::vector<std::int32_t> codes = Codes(kPlane, 0.9, 17);
  std::vector<std::uint8_t> symbols(kPlane), values(kPlane);
  for (auto _ : state) {
    // The counts start from zero in each iteration, so that every pass fills the buffers from
    // their beginning.
    std::uint32_t s = 0, v = 0;
    // The qualification is needed: inside this body the bare name means the benchmark function
    // itself.
    wave::EncodeCodes(codes, symbols, s, values, v, kPlane, 1, 8);
    benchmark::DoNotOptimize(symbols.data());
  }
  state.SetItemsProcessed(state.iterations() * kPlane);
}
// Registered outside Register, so it carries no set in its name, runs without the precision guard
// and is not left out by --set.
BENCHMARK(EncodeCodes);

void DecodeCodes(benchmark::State& state) {
  const std::vector<std::int32_t> codes = Codes(kPlane, 0.9, 18);
  std::vector<std::uint8_t> symbols(kPlane), values(kPlane);
  std::uint32_t s = 0, v = 0;
  // Encoding once, before the loop, gives real streams and the matching counts s and v, which
  // DecodeCodes needs to read them back.
  wave::EncodeCodes(codes, symbols, s, values, v, kPlane, 1, 8);
  std::vector<std::int32_t> out(kPlane);
  for (auto _ : state) {
    wave::DecodeCodes(out, symbols, s, values, v, kPlane, 1, 8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPlane);
}
BENCHMARK(DecodeCodes);

void PackSymbols(benchmark::State& state) {
  std::vector<std::uint8_t> symbols(kPlane);
  std::mt19937 rng(19);
  for (auto _ : state) {
    // Filling is paused out of the timing. The generator runs on from pass to pass, so each one
    // packs new symbols; the mask keeps them to 0 to 3, two bits each.
    state.PauseTiming();
    for (auto& s : symbols) s = static_cast<std::uint8_t>(rng() & 3);
    state.ResumeTiming();
    benchmark::DoNotOptimize(wave::PackSymbols(symbols, kPlane));
  }
  state.SetItemsProcessed(state.iterations() * kPlane);
}
BENCHMARK(PackSymbols);

void UnpackSymbols(benchmark::State& state) {
  // Four two-bit symbols share a byte, so 1048576 symbols need 262144 packed bytes.
  std::vector<std::uint8_t> packed(kPlane / 4, 0xA7), symbols(kPlane);
  for (auto _ : state) {
    wave::UnpackSymbols(packed, kPlane, symbols);
    benchmark::DoNotOptimize(symbols.data());
  }
  state.SetItemsProcessed(state.iterations() * kPlane);
}
BENCHMARK(UnpackSymbols);

void PackValues(benchmark::State& state) {
  std::vector<std::uint8_t> values(kPlane);
  std::mt19937 rng(20);
  for (auto _ : state) {
    state.PauseTiming();
    // The mask limits values to 0 to 63, which is what fits the width of 6 bits given to
    // PackValues.
    for (auto& v : values) v = static_cast<std::uint8_t>(rng() & 63);
    state.ResumeTiming();
    benchmark::DoNotOptimize(wave::PackValues(values, kPlane, 6));
  }
  state.SetItemsProcessed(state.iterations() * kPlane);
}
BENCHMARK(PackValues);

void UnpackValues(benchmark::State& state) {
  // At 6 bits each the values take 786432 bytes. Multiplying before dividing keeps the size exact.
  std::vector<std::uint8_t> packed(kPlane * 6 / 8, 0x5B), values(kPlane);
  for (auto _ : state) {
    wave::UnpackValues(packed, kPlane, 6, values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kPlane);
}
BENCHMARK(UnpackValues);

}  // namespace

// Options of our own before Google Benchmark's:
//   --best-set   print the name of the best set this processor runs, and end
//   --set SET    time the reference and SET only
int main(int argc, char** argv) {
  std::optional<CpuSet> only;
  // Google Benchmark expects the program name first, so the list starts with it; options not
  // handled below are added in their order.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--best-set") {
      std::printf("%s\n", wave::CpuSetName(wave::BestCpuSet()));
      return 0;
    }
    if (option == "--set" && i + 1 < argc) {
      // The increment steps over the set's name, so the loop does not see it as an option, and it
      // leaves argv[i] on that name for the message. A later --set replaces an earlier one.
      only = wave::ParseCpuSet(argv[++i]);
      if (!only) {
        std::fprintf(stderr, "wave-bench-kernels: --set: no set '%s'\n", argv[i]);
        return 2;
      }
      continue;
    }
    rest.push_back(argv[i]);
  }
  // Without --set the whole list comes back. With Avx2 chosen, the four-set list shrinks to
  // Reference and Avx2, and a list without Reference to Avx2 alone. The result owns its values, so
  // it outlives the braced list it was built from.
  auto sets = [&](std::initializer_list<CpuSet> all) {
    std::vector<CpuSet> chosen;
    for (const CpuSet set : all)
      if (!only || set == CpuSet::Reference || set == *only) chosen.push_back(set);
    return chosen;
  };
  // The analysis and the forward colour conversion (every set's single
  // line and pair kernels are the x87 ones: timed once).
  Register("AnalyseLine", CpuSet::Reference, AnalyseLine);
  Register("AnalysePair", CpuSet::Reference, AnalysePair);
  for (CpuSet set : sets({CpuSet::Reference, CpuSet::Avx2, CpuSet::Avx512, CpuSet::Neon})) {
    Register("RgbToYuv", set, RgbToYuv);
    Register("RgbBytesToYuv", set, RgbBytesToYuv);
    Register("AnalyseRowPair", set, AnalyseRowPair);
    Register("AnalyseAndKeepRowPair", set, AnalyseAndKeep<true>);
  }
  // These run on the same rows as the fused form above and report the same counter, so the two can
  // be compared directly.
  for (CpuSet set : sets({CpuSet::Avx2, CpuSet::Avx512, CpuSet::Neon}))
    if (set != CpuSet::Reference) Register("AnalyseRowPairThenKeep", set, AnalyseAndKeep<false>);
  for (CpuSet set : sets({CpuSet::Reference, CpuSet::Avx2, CpuSet::Avx512, CpuSet::Neon})) {
    Register("Dequantize", set, Dequantize);
    Register("SynthesisePair", set, SynthesisePair);
    Register("SynthesisePairSmooth", set, SynthesisePairSmooth);
    Register("SynthesiseLine", set, SynthesiseLine);
    Register("FinishColourRow", set, FinishColourRow);
    Register("YuvToRgb", set, YuvToRgb);
    Register("PackPixels", set, PackPixels);
    Register("Threshold", set, Threshold);
    Register("ScanExtremes", set, ScanExtremes);
    Register("Quantize", set, Quantize);
  }
  // Initialize takes the count by pointer because it removes the flags it recognises from the
  // list. It must come before the run for a filter to have effect.
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

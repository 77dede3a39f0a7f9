#include "rate/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "rate/quantiser.hpp"
#include "rate/threads.hpp"

#if WAVE_RATE_THREADS
#include <future>
#endif

namespace wave::rate {

namespace {

// Slopes beyond these change nothing: below the finest no code is made
// zero for its bits, above the coarsest every code is.
constexpr double kFinestSlope = 1e-4;
constexpr double kCoarsestSlope = 1e11;
// Rounds of RefineCodes for every file that is decoded or kept; sizes do
// not depend on it.
constexpr int kRefineRounds = 3;

QuantiserSettings SettingsFor(const Analysis& a, std::uint32_t channel, std::int32_t bits,
                              double slope) {
  QuantiserSettings s;
  s.bits = bits;
  s.lambda = slope / a.weight[channel];
  return s;
}

struct ChannelPoint {
  std::uint64_t bytes = 0;
  double error = 0;  // weighted squared error
};

ChannelPoint MeasureChannel(const Analysis& a, std::uint32_t channel, std::int32_t bits,
                            double slope, Scratch& scratch, ChannelCodes& codes) {
  QuantizeChannel(a, channel, SettingsFor(a, channel, bits, slope), codes);
  ChannelPoint p;
  p.bytes = ChannelBytes(codes, a.width, a.height, scratch);
  p.error = a.weight[channel] * ChannelSquaredError(a, channel, codes, scratch);
  return p;
}

// Per channel, the value width with the least error plus slope times bits.
std::vector<std::int32_t> BestBits(const Analysis& a, double slope, Scratch& scratch) {
  std::vector<std::int32_t> bits(a.channels);
  ChannelCodes codes;
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    double best = std::numeric_limits<double>::infinity();
    int rising = 0;
    for (std::int32_t b = 8; b >= 1; --b) {
      const ChannelPoint p = MeasureChannel(a, c, b, slope, scratch, codes);
      const double cost = p.error + slope * 8.0 * static_cast<double>(p.bytes);
      if (cost < best) {
        best = cost;
        bits[c] = b;
        rising = 0;
      } else if (++rising == 2) {
        break;
      }
    }
  }
  return bits;
}

std::vector<std::int32_t> StartBits(const Analysis& a, const Constraints& constraints) {
  if (!constraints.bits.empty()) return constraints.bits;
  if (a.channels == 1) return {6};
  return {6, 5, 5};
}

// Every channel quantised at the slope into `e` (whose planes are reused),
// each then handed to refine(channel, codes).
template <typename Refine>
void QuantizeInto(const Analysis& a, const std::vector<std::int32_t>& bits, double slope,
                  Encoded& e, Refine&& refine) {
  e.width = a.width;
  e.height = a.height;
  e.levels = a.levels;
  e.channels = a.channels;
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    QuantizeChannel(a, c, SettingsFor(a, c, bits[c], slope), e.channel[c]);
    refine(c, e.channel[c]);
  }
}

// BuildAtSlope into `e`, whose planes are reused.
void BuildInto(const Analysis& a, const std::vector<std::int32_t>& bits, double slope,
               bool refine, Scratch& scratch, Encoded& e) {
  QuantizeInto(a, bits, slope, e, [&](std::uint32_t c, ChannelCodes& codes) {
    if (refine) RefineCodes(a, c, codes, kRefineRounds, scratch);
  });
}

// EncodedBytes of BuildAtSlope without refining, one channel at a time.
std::uint64_t BytesAtSlope(const Analysis& a, const std::vector<std::int32_t>& bits,
                           double slope, Scratch& scratch) {
  std::uint64_t streams = 0;
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    QuantizeChannel(a, c, SettingsFor(a, c, bits[c], slope), scratch.codes);
    streams += ChannelBytes(scratch.codes, a.width, a.height, scratch);
  }
  return FileBytes(a.levels, a.channels, streams);
}

// The largest file that fits `target` bytes at these widths: the smallest
// slope whose file fits. Returns a negative slope when even the coarsest
// does not fit.
double SolveSize(const Analysis& a, const std::vector<std::int32_t>& bits, std::uint64_t target,
                 Scratch& scratch) {
  auto bytesAt = [&](double slope) { return BytesAtSlope(a, bits, slope, scratch); };
  if (bytesAt(kFinestSlope) <= target) return kFinestSlope;
  double over = kFinestSlope;   // file larger than the target
  double fits = kCoarsestSlope; // file that fits
  std::uint64_t fitsBytes = bytesAt(fits);
  if (fitsBytes > target) return -1;
  std::uint64_t overBytes = std::numeric_limits<std::uint64_t>::max();
  for (int i = 0; i < 60; ++i) {
    if (fitsBytes >= target - target / 400) break;  // within 0.25% below
    if (fits / over < 1 + 1e-9) break;
    // Bisect in log slope; interpolate in log-log once both ends are known.
    double next = std::sqrt(over * fits);
    if (overBytes != std::numeric_limits<std::uint64_t>::max() && i % 3 != 2) {
      const double lo = std::log(over), hi = std::log(fits);
      const double ro = std::log(static_cast<double>(overBytes));
      const double rf = std::log(static_cast<double>(fitsBytes));
      const double rt = std::log(static_cast<double>(target) * 0.9985);
      if (ro > rf) {
        const double t = std::clamp((ro - rt) / (ro - rf), 0.05, 0.95);
        next = std::exp(lo + t * (hi - lo));
      }
    }
    const std::uint64_t bytes = bytesAt(next);
    if (bytes <= target) {
      fits = next;
      fitsBytes = bytes;
    } else {
      over = next;
      overBytes = bytes;
    }
  }
  return fits;
}

double DecodedErrorAt(const Analysis& a, const Picture& picture,
                      const std::vector<std::int32_t>& bits, double slope, bool refine,
                      Scratch& scratch, Encoded& encoded) {
  BuildInto(a, bits, slope, refine, scratch, encoded);
  return DecodedSquaredError(FileImage(encoded), picture, scratch);
}

// Narrows [good, bad] (PSNR at good at least the target, at bad below it)
// until good is within `tolerance` dB above the target; returns good.
template <typename PsnrAt>
double NarrowPsnr(PsnrAt psnrAt, double psnr, double tolerance, double good, double goodPsnr,
                  double bad, double badPsnr) {
  for (int i = 0; i < 40; ++i) {
    if (goodPsnr - psnr < tolerance || bad / good < 1 + 1e-6) break;
    double next = std::sqrt(good * bad);
    if (i % 3 != 2 && std::isfinite(goodPsnr) && goodPsnr > badPsnr) {
      const double lg = std::log(good), lb = std::log(bad);
      const double t =
          std::clamp((goodPsnr - (psnr + tolerance / 2)) / (goodPsnr - badPsnr), 0.05, 0.95);
      next = std::exp(lg + t * (lb - lg));
    }
    const double p = psnrAt(next);
    if (p >= psnr) {
      good = next;
      goodPsnr = p;
    } else {
      bad = next;
      badPsnr = p;
    }
  }
  return good;
}

// The largest slope whose decode keeps at least `psnr` dB at these widths;
// negative when even the finest falls short. Without a hint it is found
// first without refining the codes (cheaper), then with it: refined codes
// decode better, so the answer lies at that slope or above. A hint (a slope
// found for other widths) starts the refined search there.
double SolvePsnr(const Analysis& a, const Picture& picture, const std::vector<std::int32_t>& bits,
                 double psnr, double& bestPsnr, Scratch& scratch, double hint = -1) {
  const std::uint64_t samples = picture.PixelCount() * picture.channels;
  Encoded encoded;
  auto plainAt = [&](double slope) {
    return Psnr(DecodedErrorAt(a, picture, bits, slope, false, scratch, encoded), samples);
  };
  auto refinedAt = [&](double slope) {
    return Psnr(DecodedErrorAt(a, picture, bits, slope, true, scratch, encoded), samples);
  };
  bestPsnr = refinedAt(kFinestSlope);
  if (bestPsnr < psnr) return -1;
  double good = kFinestSlope, goodPsnr = bestPsnr;
  if (hint > kFinestSlope) {
    // Step down from the hint until the PSNR holds.
    double p = refinedAt(hint);
    while (p < psnr && hint > kFinestSlope) {
      hint = std::max(hint / 1.5, kFinestSlope);
      p = hint > kFinestSlope ? refinedAt(hint) : bestPsnr;
    }
    good = hint;
    goodPsnr = p;
  } else if (plainAt(good) >= psnr) {
    const double coarsestPsnr = plainAt(kCoarsestSlope);
    if (coarsestPsnr >= psnr) return kCoarsestSlope;
    const double plain =
        NarrowPsnr(plainAt, psnr, 0.1, good, plainAt(good), kCoarsestSlope, coarsestPsnr);
    const double refined = refinedAt(plain);
    if (refined >= psnr) {  // else refining lost to the samples' rounding: start finest
      good = plain;
      goodPsnr = refined;
    }
  }
  double bad = good;
  double badPsnr = goodPsnr;
  while (badPsnr >= psnr) {
    if (bad >= kCoarsestSlope) return kCoarsestSlope;
    good = bad;
    goodPsnr = badPsnr;
    bad = std::min(bad * 1.5, kCoarsestSlope);
    badPsnr = refinedAt(bad);
  }
  return NarrowPsnr(refinedAt, psnr, 0.05, good, goodPsnr, bad, badPsnr);
}

// The file at these widths and slope. The analysis and the scratch are
// spent: they are released before the file is decoded, which needs neither.
Result Finish(Analysis& a, Scratch& scratch, const Picture& picture,
              const std::vector<std::int32_t>& bits, double slope, double* squaredError = nullptr) {
  Result r;
  Encoded e;
  const std::uint32_t levels = a.levels;
  QuantizeInto(a, bits, slope, e, [&](std::uint32_t c, ChannelCodes& codes) {
    RefineCodesSpending(a, c, codes, kRefineRounds, scratch);
  });
  a = Analysis{};
  scratch = Scratch{};
  r.file = FileImage(e);
  e = Encoded{};
  const double error = DecodedSquaredError(r.file, picture, scratch);
  if (squaredError) *squaredError = error;
  r.psnr = Psnr(error, picture.PixelCount() * picture.channels);
  r.squaredError = error;
  r.slope = slope;
  r.levels = levels;
  r.bits = bits;
  return r;
}

std::string Figure(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::uint64_t SearchMemory(const Picture& picture, std::uint32_t sideBySide) {
  // Bytes per pixel shared (the channels' samples as doubles, the picture,
  // the check of the file's decode) and per level count (its coefficients,
  // the refining planes, codes and streams): peaks of 34 and 59 (colour),
  // 25 and 29 (grey) on 12-megapixel pictures, with a little to spare.
  const bool colour = picture.channels == 3;
  const std::uint64_t shared = colour ? 36 : 27, perCount = colour ? 62 : 31;
  return (shared + perCount * sideBySide) * std::uint64_t{picture.PixelCount()} +
         (std::uint64_t{16} << 20);
}

Encoded BuildAtSlope(const Analysis& a, const std::vector<std::int32_t>& bits, double slope,
                     bool refine) {
  Encoded e;
  Scratch scratch;
  BuildInto(a, bits, slope, refine, scratch, e);
  return e;
}

std::uint64_t EncodedBytes(const Encoded& e, Scratch& scratch) {
  std::uint64_t streams = 0;
  for (std::uint32_t c = 0; c < e.channels; ++c)
    streams += ChannelBytes(e.channel[c], e.width, e.height, scratch);
  return FileBytes(e.levels, e.channels, streams);
}

double SlopeForQuality(double quality) {
  quality = std::clamp(quality, 0.0, 100.0);
  // Every 8 steps of quality halve the slope (about 1.5 to 2 dB); 75 gives
  // about 42 dB on photographs.
  return 6.0 * std::exp2((75.0 - quality) / 8.0);
}

std::vector<std::uint32_t> LevelCandidates(std::uint32_t width, std::uint32_t height,
                                           const Constraints& constraints) {
  if (constraints.levels) return {*constraints.levels};
  const int deepest = DeepestLevels(width, height);
  std::vector<std::uint32_t> levels;
  for (int l = std::min(deepest, 6); l >= std::max(0, std::min(deepest, 6) - 1); --l)
    levels.push_back(static_cast<std::uint32_t>(l));
  return levels;
}

namespace {

// What one level count gives: a file, or how near it came.
struct Candidate {
  std::optional<Result> result;
  double score = 0;  // lower is better
  std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
  double reached = -std::numeric_limits<double>::infinity();
};

// Runs `attempt` for every level count, the counts side by side on threads
// of their own where the memory limit allows, else one after the other; the
// results come back in the order of the counts.
template <typename Attempt>
std::vector<Candidate> TryLevels(const Picture& picture, const Constraints& constraints,
                                 Attempt attempt) {
  const std::vector<std::uint32_t> levels =
      LevelCandidates(picture.width, picture.height, constraints);
  const std::uint64_t limit = constraints.memoryLimit;
  const auto counts = static_cast<std::uint32_t>(levels.size());
  const bool sideBySide = limit == 0 || SearchMemory(picture, counts) <= limit;
  if (const std::uint64_t one = SearchMemory(picture, 1); !sideBySide && one > limit)
    throw MemoryError("the search needs about " + std::to_string(one >> 20) +
                          " MiB, more than the " + std::to_string(limit >> 20) +
                          " MiB it may take",
                      one);
  std::vector<Candidate> done;
#if WAVE_RATE_THREADS
  std::vector<std::future<Candidate>> running;
  if (sideBySide)
    for (std::size_t i = 1; i < levels.size(); ++i)
      running.push_back(std::async(std::launch::async, attempt, levels[i]));
  done.push_back(attempt(levels[0]));
  for (auto& r : running) done.push_back(r.get());
#else
  done.push_back(attempt(levels[0]));
#endif
  for (std::size_t i = done.size(); i < levels.size(); ++i) done.push_back(attempt(levels[i]));
  return done;
}

// The best file among the candidates; the first of equals.
std::optional<Result> Best(std::vector<Candidate>& candidates) {
  Candidate* best = nullptr;
  for (Candidate& c : candidates)
    if (c.result && (!best || c.score < best->score)) best = &c;
  if (!best) return std::nullopt;
  return std::move(best->result);
}

}  // namespace

Result EncodeToSize(const Picture& picture, std::uint64_t bytes, const Constraints& constraints) {
  const auto reference = SamplesOfChannels(picture);
  std::vector<Candidate> candidates = TryLevels(picture, constraints, [&](std::uint32_t levels) {
    Candidate candidate;
    Scratch scratch;
    Analysis a = Analyse(picture, levels, reference);
    std::vector<std::int32_t> bits = StartBits(a, constraints);
    double slope = SolveSize(a, bits, bytes, scratch);
    for (int round = 0; round < 2 && constraints.bits.empty(); ++round) {
      if (slope < 0) {
        // Not even the coarsest fits at these widths. The smallest files
        // are nearly all zeros, which the widest values code in the
        // longest runs.
        bits.assign(a.channels, 8);
      } else {
        const std::vector<std::int32_t> better = BestBits(a, slope, scratch);
        if (better == bits) break;
        bits = better;
      }
      slope = SolveSize(a, bits, bytes, scratch);
    }
    if (slope < 0) {
      candidate.smallest = BytesAtSlope(a, bits, kCoarsestSlope, scratch);
      return candidate;
    }
    candidate.result = Finish(a, scratch, picture, bits, slope);
    candidate.score = -candidate.result->psnr;
    return candidate;
  });
  if (std::optional<Result> best = Best(candidates)) return std::move(*best);
  std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
  for (const Candidate& c : candidates) smallest = std::min(smallest, c.smallest);
  throw TargetError("the smallest file this image takes is " + std::to_string(smallest) +
                    " bytes");
}

Result EncodeToPsnr(const Picture& picture, double psnr, const Constraints& constraints) {
  const auto reference = SamplesOfChannels(picture);
  std::vector<Candidate> candidates = TryLevels(picture, constraints, [&](std::uint32_t levels) {
    Candidate candidate;
    Scratch scratch;
    Analysis a = Analyse(picture, levels, reference);
    std::vector<std::int32_t> bits = StartBits(a, constraints);
    double finest = 0;
    double slope = SolvePsnr(a, picture, bits, psnr, finest, scratch);
    candidate.reached = finest;
    if (constraints.bits.empty()) {
      const std::vector<std::int32_t> better =
          BestBits(a, slope < 0 ? kFinestSlope : slope, scratch);
      if (better != bits) {
        bits = better;
        slope = SolvePsnr(a, picture, bits, psnr, finest, scratch, slope);
        candidate.reached = std::max(candidate.reached, finest);
      }
    }
    if (slope < 0) return candidate;
    candidate.result = Finish(a, scratch, picture, bits, slope);
    candidate.score = static_cast<double>(candidate.result->file.size());
    return candidate;
  });
  if (std::optional<Result> best = Best(candidates)) return std::move(*best);
  double reached = -std::numeric_limits<double>::infinity();
  for (const Candidate& c : candidates) reached = std::max(reached, c.reached);
  throw TargetError("the best this image reaches is " + Figure(reached, "%.2f") + " dB");
}

Result EncodeAtQuality(const Picture& picture, double quality, const Constraints& constraints) {
  const double slope = SlopeForQuality(quality);
  const auto reference = SamplesOfChannels(picture);
  std::vector<Candidate> candidates = TryLevels(picture, constraints, [&](std::uint32_t levels) {
    Candidate candidate;
    Scratch scratch;
    Analysis a = Analyse(picture, levels, reference);
    const std::vector<std::int32_t> bits =
        constraints.bits.empty() ? BestBits(a, slope, scratch) : constraints.bits;
    double error = 0;
    candidate.result = Finish(a, scratch, picture, bits, slope, &error);
    candidate.score = error + slope * 8.0 * static_cast<double>(candidate.result->file.size());
    return candidate;
  });
  return std::move(*Best(candidates));
}

}  // namespace wave::rate

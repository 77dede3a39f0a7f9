#include "rate/search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <span>

#include "rate/final.hpp"
#include "rate/quantiser.hpp"
#include "rate/strips.hpp"
#include "rate/threads.hpp"
#include "rate/workers.hpp"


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

// What the finished file is made with at these widths and slope: the
// scales the analysis chooses, a channel's on one thread.
FinishChoices Choices(const Analysis& a, const std::vector<std::int32_t>& bits, double slope) {
  FinishChoices choices;
  choices.levels = a.levels;
  choices.refineRounds = kRefineRounds;
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    choices.settings[c] = SettingsFor(a, c, bits[c], slope);
    ChooseScales(a, c, choices.settings[c], choices.scales[c]);
  }
  return choices;
}

struct ChannelPoint {
  std::uint64_t bytes = 0;
  double error = 0;  // weighted squared error
};

// A width's size and the error of its decode (through the decoder's own
// synthesis, strip by strip: the coefficients' error misses how the
// decoder smooths zero details, which favours some widths at high rates).
ChannelPoint MeasureChannel(const Analysis& a, const Picture& picture, std::uint32_t channel,
                            std::int32_t bits, double slope, Scratch& scratch,
                            NarrowCodes& codes) {
  QuantizeChannel(a, channel, SettingsFor(a, channel, bits, slope), codes);
  ChannelPoint p;
  p.bytes = ChannelBytes(codes, a.width, a.height);
  p.error = a.weight[channel] * StripsSquaredError(picture, a.levels, channel, codes, scratch);
  return p;
}

unsigned ThreadsOf(const Constraints& constraints) {
  return constraints.threads ? constraints.threads : UsableCores();
}

// Working memory, reused from trial to trial: one per worker of a share-out
// (at least one per channel).
using Scratches = std::vector<Scratch>;

// One channel at one value width: what a trial measures.
struct Trial {
  std::uint32_t channel = 0;
  std::int32_t bits = 8;
};

// The sizes and errors of trials at a slope, side by side on `threads`
// threads (a channel's trials share its strips' coefficients and samples,
// and its magnitudes, which one thread at a time may sort). A tall picture
// is measured on a few strips (TrialStrips): the figures then compare
// trials with each other, no more.
std::vector<ChannelPoint> MeasureTrials(const Analysis& a, const Picture& picture,
                                        const std::vector<Trial>& trials, double slope,
                                        Scratches& scratches, unsigned threads) {
  std::vector<ChannelPoint> points(trials.size());
  // The trials of each channel, in the order given.
  std::vector<std::vector<std::size_t>> byChannel;
  {
    std::array<int, 3> slot{-1, -1, -1};
    for (std::size_t t = 0; t < trials.size(); ++t) {
      int& k = slot[trials[t].channel];
      if (k < 0) {
        k = static_cast<int>(byChannel.size());
        byChannel.emplace_back();
      }
      byChannel[static_cast<std::size_t>(k)].push_back(t);
    }
  }
  const std::vector<Strip> strips = TrialStrips(a.height, a.levels);
  if (strips.empty()) {
    ForEachShare(byChannel.size(), threads, [&](std::size_t k, std::size_t worker) {
      Scratch& scratch = scratches[worker];
      for (const std::size_t t : byChannel[k])
        points[t] = MeasureChannel(a, picture, trials[t].channel, trials[t].bits, slope, scratch,
                                   scratch.narrow);
    });
    return points;
  }
  // The scales first, a channel's magnitudes on one thread only.
  std::vector<std::vector<double>> scales(trials.size());
  ForEachShare(byChannel.size(), threads, [&](std::size_t k, std::size_t) {
    for (const std::size_t t : byChannel[k])
      ChooseScales(a, trials[t].channel,
                   SettingsFor(a, trials[t].channel, trials[t].bits, slope), scales[t]);
  });
  std::vector<StripPoint> parts(trials.size() * strips.size());
  ForEachShare(byChannel.size() * strips.size(), threads,
               [&](std::size_t share, std::size_t worker) {
    const std::vector<std::size_t>& own = byChannel[share / strips.size()];
    const std::size_t s = share % strips.size();
    const std::uint32_t channel = trials[own[0]].channel;
    std::array<StripTrial, 8> measured;
    std::array<StripPoint, 8> got;
    for (std::size_t from = 0; from < own.size(); from += measured.size()) {
      const std::size_t count = std::min(measured.size(), own.size() - from);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t t = own[from + i];
        measured[i] = {SettingsFor(a, channel, trials[t].bits, slope), &scales[t]};
      }
      MeasureStripTrials(picture, a, channel, std::span(measured).first(count), strips[s],
                         scratches[worker], std::span(got).first(count));
      for (std::size_t i = 0; i < count; ++i) parts[own[from + i] * strips.size() + s] = got[i];
    }
  });
  // Summed in the same order whatever thread measured them.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ChannelPoint& p = points[i / strips.size()];
    p.bytes += parts[i].bytes;
    p.error += parts[i].error;
  }
  for (std::size_t t = 0; t < trials.size(); ++t) points[t].error *= a.weight[trials[t].channel];
  return points;
}

// Per channel, the value width with the least error plus slope times bits,
// trying widths from 8 down until the cost has risen twice; the channels'
// trials side by side on `threads` threads.
std::vector<std::int32_t> BestBits(const Analysis& a, const Picture& picture, double slope,
                                   Scratches& scratches, unsigned threads,
                                   double* cost = nullptr) {
  struct Walk {
    std::int32_t next = 8;
    std::int32_t chosen = 8;
    double best = std::numeric_limits<double>::infinity();
    int rising = 0;
  };
  std::vector<Walk> walks(a.channels);
  for (;;) {
    // Each round measures the widths a walk is sure to try: until the cost
    // has risen twice more (the first width always lowers it).
    std::vector<Trial> trials;
    for (std::uint32_t c = 0; c < a.channels; ++c) {
      const Walk& walk = walks[c];
      const int sure = (std::isinf(walk.best) ? 1 : 0) + 2 - walk.rising;
      for (std::int32_t b = walk.next; b >= 1 && b > walk.next - sure; --b)
        trials.push_back({c, b});
    }
    if (trials.empty()) break;
    const std::vector<ChannelPoint> points =
        MeasureTrials(a, picture, trials, slope, scratches, threads);
    for (std::size_t t = 0; t < trials.size(); ++t) {
      Walk& walk = walks[trials[t].channel];
      if (walk.next != trials[t].bits) continue;  // the walk has ended
      const double cost = points[t].error + slope * 8.0 * static_cast<double>(points[t].bytes);
      if (cost < walk.best) {
        walk.best = cost;
        walk.chosen = trials[t].bits;
        walk.rising = 0;
      } else if (++walk.rising == 2) {
        walk.next = 0;
        continue;
      }
      --walk.next;
    }
  }
  std::vector<std::int32_t> bits(a.channels);
  if (cost) *cost = 0;
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    bits[c] = walks[c].chosen;
    if (cost) *cost += walks[c].best;
  }
  return bits;
}

// Error plus slope times bits of every channel at these widths, as the
// trials measure them: what decides between two level counts.
double TrialCost(const Analysis& a, const Picture& picture, const std::vector<std::int32_t>& bits,
                 double slope, Scratches& scratches, unsigned threads) {
  std::vector<Trial> trials;
  for (std::uint32_t c = 0; c < a.channels; ++c) trials.push_back({c, bits[c]});
  const std::vector<ChannelPoint> points =
      MeasureTrials(a, picture, trials, slope, scratches, threads);
  double error = 0;
  std::uint64_t bytes = 0;
  for (const ChannelPoint& p : points) {
    error += p.error;
    bytes += p.bytes;
  }
  return error + slope * 8.0 * static_cast<double>(bytes);
}

// The bytes a file's header and scale tables take at the analysis' count.
double HeaderBytes(const Analysis& a) {
  return static_cast<double>(FileBytes(a.levels, a.channels, 0));
}

std::vector<std::int32_t> StartBits(const Analysis& a, const Constraints& constraints) {
  if (!constraints.bits.empty()) return constraints.bits;
  if (a.channels == 1) return {6};
  return {6, 5, 5};
}

// Every channel quantised at the slope into `e` (whose planes are reused),
// each then handed to refine(channel, codes).
// The channels side by side on `threads` threads.
template <typename Refine>
void QuantizeInto(const Analysis& a, const std::vector<std::int32_t>& bits, double slope,
                  Encoded& e, unsigned threads, Refine&& refine) {
  e.width = a.width;
  e.height = a.height;
  e.levels = a.levels;
  e.channels = a.channels;
  ForEachShare(a.channels, threads, [&](std::size_t share, std::size_t) {
    const auto c = static_cast<std::uint32_t>(share);
    QuantizeChannel(a, c, SettingsFor(a, c, bits[c], slope), e.channel[c]);
    refine(c, e.channel[c]);
  });
}



// EncodedBytes of BuildAtSlope without refining.
std::uint64_t BytesAtSlope(const Analysis& a, const std::vector<std::int32_t>& bits,
                           double slope, Scratches& scratches, unsigned threads) {
  std::array<std::uint64_t, 3> streams{};
  ForEachShare(a.channels, threads, [&](std::size_t c, std::size_t worker) {
    NarrowCodes& codes = scratches[worker].narrow;
    QuantizeChannel(a, static_cast<std::uint32_t>(c),
                    SettingsFor(a, static_cast<std::uint32_t>(c), bits[c], slope), codes);
    streams[c] = ChannelBytes(codes, a.width, a.height);
  });
  return FileBytes(a.levels, a.channels, streams[0] + streams[1] + streams[2]);
}

// The working memory of a search and the threads it runs on.
struct Work {
  explicit Work(unsigned threadCount)
      : scratches(std::max(3u, threadCount)), threads(threadCount) {}
  Scratches scratches;
  unsigned threads = 1;
};

// The finished file's figures at these widths and slope, measured as a
// trial: on the trial strips of a tall picture (and scaled to all its
// rows), on the refinement's strips otherwise, the bytes of its streams and
// the squared error (weighted, as the trials weigh it) of its refined
// decode. Compares level counts with each other, no more.
ChannelPoint RefinedTrial(const Analysis& a, const Picture& picture,
                          const std::vector<std::int32_t>& bits, double slope, Work& work) {
  // The refinement's strip planes on each thread are the largest scratches
  // of a search: the size search's codes go before they are taken, and
  // they go when done (fresh scratches: assigning empty ones would keep
  // every plane's memory).
  work.scratches = Scratches(work.scratches.size());
  std::vector<Strip> strips = TrialStrips(a.height, a.levels);
  if (strips.empty()) strips = RefinementStrips(a.height, a.levels);
  // The scales first, a channel's magnitudes on one thread only.
  std::vector<std::vector<double>> scales(a.channels);
  ForEachShare(a.channels, work.threads, [&](std::size_t c, std::size_t) {
    ChooseScales(a, static_cast<std::uint32_t>(c),
                 SettingsFor(a, static_cast<std::uint32_t>(c), bits[c], slope), scales[c]);
  });
  std::vector<StripPoint> parts(a.channels * strips.size());
  ForEachShare(parts.size(), work.threads, [&](std::size_t share, std::size_t worker) {
    const auto c = static_cast<std::uint32_t>(share / strips.size());
    parts[share] = RefinedStripTrial(picture, a, c, SettingsFor(a, c, bits[c], slope), scales[c],
                                     strips[share % strips.size()], kRefineRounds,
                                     work.scratches[worker]);
  });
  // Summed in the same order whatever thread measured them.
  double error = 0, bytes = 0;
  for (std::size_t share = 0; share < parts.size(); ++share) {
    error += a.weight[share / strips.size()] * parts[share].error;
    bytes += static_cast<double>(parts[share].bytes);
  }
  work.scratches = Scratches(work.scratches.size());
  std::uint64_t rows = 0;
  for (const Strip& strip : strips) rows += strip.rows;
  const double scale = static_cast<double>(a.height) / static_cast<double>(rows);
  ChannelPoint point;
  point.error = error * scale;
  point.bytes = static_cast<std::uint64_t>(std::llround(bytes * scale));
  return point;
}

// A slope to start the size search from where nothing better is known:
// about a quarter of a photograph's files lie each side of it.
constexpr double kStartSlope = 30;

// The largest file that fits `target` bytes at these widths: the smallest
// slope whose file fits (to within 0.25% of the target). Returns a negative
// slope when even the coarsest does not fit. The search starts at `start`
// (a slope found for other widths, say) and steps by factors of 4 until
// the target lies between two slopes; the finest slope, whose trial asks
// for every magnitude sorted, is tried only where the steps reach it.
double SolveSize(const Analysis& a, const std::vector<std::int32_t>& bits, std::uint64_t target,
                 Work& work, double start = kStartSlope) {
  auto bytesAt = [&](double slope) {
    return BytesAtSlope(a, bits, slope, work.scratches, work.threads);
  };
  constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  const auto fitsClosely = [&](std::uint64_t bytes) { return bytes >= target - target / 400; };
  // The coarsest slope's file, the smallest, is sized only once the steps
  // go up twice: from a start near the answer a slope that fits comes
  // first, and needs no proof that one does.
  double fits = kCoarsestSlope;  // file that fits
  std::uint64_t fitsBytes = kUnknown;
  double over = kFinestSlope;  // file larger than the target, once known
  std::uint64_t overBytes = kUnknown;
  double slope = std::clamp(start, kFinestSlope, kCoarsestSlope);
  for (int up = 0;; ) {
    const std::uint64_t bytes = bytesAt(slope);
    if (bytes > target) {
      over = slope;
      overBytes = bytes;
      if (fitsBytes == kUnknown && (++up == 2 || fits <= slope * 4) &&
          (fitsBytes = bytesAt(fits)) > target)
        return -1;
      if (fits <= slope * 4) break;
      slope *= 4;
    } else {
      fits = slope;
      fitsBytes = bytes;
      if (fitsClosely(bytes) || overBytes != kUnknown) break;
      if (slope <= kFinestSlope) return kFinestSlope;
      slope = std::max(slope / 4, kFinestSlope);
    }
  }
  for (int i = 0; i < 60; ++i) {
    if (fitsClosely(fitsBytes)) break;
    if (fits / over < 1 + 1e-9) break;
    // Interpolate in log-log; bisect in log slope every third step.
    double next = std::sqrt(over * fits);
    if (i % 3 != 2) {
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

// The PSNR the trials promise at a slope: their errors (codes not refined,
// through the decoder's synthesis, on the trial strips of a tall picture)
// over the samples they measure. Cheap beside a file's decode, and a few
// tenths of a decibel below it (refining and the 8-bit decode differ), by
// about the same amount at nearby slopes.
double EstimatedPsnr(const Analysis& a, const Picture& picture,
                     const std::vector<std::int32_t>& bits, double slope, Work& work) {
  std::vector<Trial> trials;
  for (std::uint32_t c = 0; c < a.channels; ++c) trials.push_back({c, bits[c]});
  double error = 0;
  for (const ChannelPoint& p : MeasureTrials(a, picture, trials, slope, work.scratches,
                                             work.threads))
    error += p.error;
  std::uint64_t pixels = a.PixelCount();
  if (const std::vector<Strip> strips = TrialStrips(a.height, a.levels); !strips.empty()) {
    pixels = 0;
    for (const Strip& strip : strips) pixels += std::uint64_t{strip.rows} * a.width;
  }
  return Psnr(error, pixels * a.channels);
}

// A slope whose `psnrAt` is at least `psnr` and within `tolerance` above
// it, for a psnrAt that falls as the slope grows: steps from `start` by a
// factor of 4, then of 16, 256 and so on, until the target lies between two
// slopes, then narrows. Negative when even the finest slope falls short;
// `finest` is then its PSNR.
template <typename PsnrAt>
double SlopeForPsnr(PsnrAt psnrAt, double psnr, double tolerance, double start,
                    double& finest) {
  double slope = std::clamp(start, kFinestSlope, kCoarsestSlope);
  double good = -1, goodPsnr = 0, bad = -1, badPsnr = 0;
  for (double step = 4;; step = std::min(step * step, 1e8)) {
    const double p = psnrAt(slope);
    if (p >= psnr) {
      good = slope;
      goodPsnr = p;
      if (bad > 0 || slope >= kCoarsestSlope) break;
      slope = std::min(slope * step, kCoarsestSlope);
    } else {
      bad = slope;
      badPsnr = p;
      if (good > 0) break;
      if (slope <= kFinestSlope) {
        finest = p;
        return -1;
      }
      slope = std::max(slope / step, kFinestSlope);
    }
  }
  if (bad < 0) return good;  // even the coarsest reaches it
  return NarrowPsnr(psnrAt, psnr, tolerance, good, goodPsnr, bad, badPsnr);
}

// What the PSNR search keeps of the largest slope it found whose file
// reaches the target: the file itself, so that it need not be made again.
struct Reached {
  double slope = -1;
  double squaredError = 0;
  std::vector<std::uint8_t> file;
};

// The largest slope whose decode keeps at least `psnr` dB at these widths,
// within 0.05 dB; negative when even the finest falls short (`finest` is
// then its PSNR). The estimate (EstimatedPsnr), less `offset` (how far the
// decodes lay above it at another level count, 0 at first; updated), finds
// the first slope to decode; the next ones follow how the PSNR falls with
// the slope, a few times at most; then the decodes alone narrow it down.
// `reached` keeps the file.
double SolvePsnr(const Analysis& a, const Picture& picture, const std::vector<std::int32_t>& bits,
                 double psnr, double& finest, Work& work, Reached& reached, double start,
                 double& offset) {
  constexpr double kTolerance = 0.05;
  const std::uint64_t samples = picture.PixelCount() * picture.channels;
  auto decodedAt = [&](double slope) {
    // The trials' planes go while a file is made and decoded (the next
    // estimate, if any, takes fresh ones), and so does the decode's.
    work.scratches = Scratches(work.scratches.size());
    std::vector<std::uint8_t> file =
        FinishedFile(picture, Choices(a, bits, slope), work.threads);
    Scratch decode;
    const double error = DecodedSquaredError(file, picture, decode);
    const double p = Psnr(error, samples);
    if (p >= psnr && slope > reached.slope) reached = {slope, error, std::move(file)};
    return p;
  };
  auto estimateAt = [&](double slope) {
    return EstimatedPsnr(a, picture, bits, slope, work);
  };
  double good = -1, goodPsnr = 0, bad = -1, badPsnr = 0;  // decoded
  const double aim = psnr + kTolerance / 2;
  // The first slope from the estimate, the next ones from how the decodes'
  // PSNR falls with the log of the slope: the estimate's fall at first,
  // then that of the last two decodes.
  double ignored = 0;
  double slope = SlopeForPsnr(estimateAt, aim - offset, 0.01, start, ignored);
  if (slope < 0) slope = kFinestSlope;
  const double estimate = estimateAt(slope);
  const double nearby = std::min(slope * 1.25, kCoarsestSlope);
  double fall = slope < nearby ? (estimate - estimateAt(nearby)) / std::log(nearby / slope) : 0;
  double lastSlope = 0, lastPsnr = 0;
  reached = Reached{};
  for (int round = 0; round < 4; ++round) {
    const double p = decodedAt(slope);
    if (round == 0) offset = p - estimate;
    if (p >= psnr) {
      if (good < 0 || slope > good) {
        good = slope;
        goodPsnr = p;
      }
      if (p - psnr < kTolerance) return slope;
    } else {
      if (slope <= kFinestSlope) {  // nothing finer to try
        finest = p;
        return -1;
      }
      if (bad < 0 || slope < bad) {
        bad = slope;
        badPsnr = p;
      }
    }
    if (lastSlope > 0 && lastSlope != slope && lastPsnr != p)
      fall = (lastPsnr - p) / std::log(slope / lastSlope);
    if (!(fall > 0)) break;
    lastSlope = slope;
    lastPsnr = p;
    double next = slope * std::exp((p - aim) / fall);
    // Within the bracket the decodes have set, and a factor 2 at most.
    next = std::clamp(next, slope / 2, slope * 2);
    if (good > 0) next = std::max(next, good * (1 + 1e-9));
    if (bad > 0) next = std::min(next, bad / (1 + 1e-9));
    if (good > 0 && bad > 0 && !(next > good && next < bad)) break;
    next = std::clamp(next, kFinestSlope, kCoarsestSlope);
    if (next == slope) break;
    slope = next;
  }
  // The decodes alone: a bracket, then narrowed.
  if (good < 0) return SlopeForPsnr(decodedAt, psnr, kTolerance, bad / 1.5, finest);
  if (bad < 0) {
    bad = good;
    badPsnr = goodPsnr;
    while (badPsnr >= psnr) {
      if (bad >= kCoarsestSlope) return kCoarsestSlope;
      good = bad;
      goodPsnr = badPsnr;
      bad = std::min(bad * 1.5, kCoarsestSlope);
      badPsnr = decodedAt(bad);
    }
  }
  return NarrowPsnr(decodedAt, psnr, kTolerance, good, goodPsnr, bad, badPsnr);
}

// The file at these widths and slope. The analysis and the working memory
// are spent: they are released before the file is made from the picture
// again (and decoded, when the constraints ask for its error). With `fit`
// above 0 the file must not pass `fit` bytes: the search sized its files
// on the compact coefficients, which the exact ones may pass by a few
// codes (up to about 1% at fine slopes). The slope then rises a little
// (the analysis made again for it and kept while needed), then moves
// between the two by log size and log slope, a few times at most, until a
// file fits within 0.25% below `fit`; the largest file that fits is kept.
Result Finish(Analysis& a, Work& work, const Picture& picture,
              const std::vector<std::int32_t>& bits, double slope, bool decode,
              std::uint64_t fit = 0) {
  Result r;
  const std::uint32_t levels = a.levels;
  // Fresh scratches: assigning empty ones would keep every plane's memory.
  work.scratches = Scratches(work.scratches.size());
  double overSlope = 0, overSize = 0, fitSlope = 0, fitSize = 0;
  std::vector<std::uint8_t> fitting;
  for (int attempt = 0;; ++attempt) {
    if (a.channels == 0) a = AnalyseInStrips(picture, levels, work.threads, true);
    const FinishChoices choices = Choices(a, bits, slope);
    if (attempt == 0) a = Analysis{};
    std::vector<std::uint8_t> file = FinishedFile(picture, choices, work.threads);
    if (fit == 0) {
      r.file = std::move(file);
      break;
    }
    const auto size = static_cast<double>(file.size());
    // A size met before: the step between the two found no other file.
    const bool repeated = (!fitting.empty() && file.size() == fitting.size()) || size == overSize;
    if (file.size() <= fit) {
      if (file.size() > fitting.size() || fitting.empty()) {
        fitting = std::move(file);
        fitSlope = slope;
        fitSize = size;
      }
    } else {
      overSlope = slope;
      overSize = size;
    }
    const bool close = !fitting.empty() && fitting.size() >= fit - fit / 400;
    // Sizes jump with the slope (a group's scale changes at once), so a
    // few steps between the two are all that is tried.
    if (close || overSlope == 0 || (!fitting.empty() && (attempt >= 3 || repeated))) break;
    if (slope >= kCoarsestSlope) {
      if (!fitting.empty()) break;
      throw TargetError("the smallest file this image takes is " +
                        std::to_string(static_cast<std::uint64_t>(overSize)) + " bytes");
    }
    if (fitSlope > 0) {
      // Between the two, aiming a little below the target.
      const double aim = static_cast<double>(fit) - static_cast<double>(fit) / 800;
      const double t = std::clamp(
          (std::log(aim) - std::log(overSize)) / (std::log(fitSize) - std::log(overSize)), 0.05,
          0.95);
      slope = std::exp(std::log(overSlope) + t * (std::log(fitSlope) - std::log(overSlope)));
    } else {
      const double over = (overSize - static_cast<double>(fit)) / static_cast<double>(fit);
      // Further each time the file still passes the target.
      slope = std::min(kCoarsestSlope, slope * (1 + std::max(1e-3, over) * (1 << std::min(attempt, 20))));
    }
  }
  a = Analysis{};
  if (fit != 0) {
    slope = fitting.empty() ? overSlope : fitSlope;
    r.file = std::move(fitting);
  }
  if (decode) {
    const double error = DecodedSquaredError(r.file, picture, work.scratches[0]);
    r.psnr = Psnr(error, picture.PixelCount() * picture.channels);
    r.squaredError = error;
  }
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

std::uint64_t SearchMemory(const Picture& picture, std::uint32_t sideBySide,
                           std::uint32_t threads, SearchKind kind) {
  // Bytes per pixel for the picture's bytes and one level count held (its
  // compact coefficients, a channel's codes and drop bytes as the file is
  // made; the size search's 16-bit codes on each thread; the PSNR search's
  // decodes beside the compact coefficients), 6 (colour) or 2 (grey) more
  // for each further count, and per column of the picture and thread the
  // planes of a strip (256 rows of the width trials and the refinement).
  // zeq encode's peaks on two threads, fitted to a 12.58- and a
  // 50.3-megapixel picture: about 8 (quality), 13 (size) and 13 (PSNR)
  // bytes per pixel for colour, 3, 5 and 5 for grey, and 45 bytes per
  // column per thread; here with a little to spare.
  const bool colour = picture.channels == 3;
  std::uint64_t perPixel = 0;
  switch (kind) {
    case SearchKind::Quality: perPixel = colour ? 9 : 5; break;
    case SearchKind::Size: perPixel = colour ? 14 : 6; break;
    case SearchKind::Psnr: perPixel = colour ? 15 : 7; break;
  }
  const std::uint64_t perCount = colour ? 6 : 2;
  const std::uint64_t perColumn = std::uint64_t{256} * 48;
  const std::uint64_t workers = threads ? threads : UsableCores();
  const std::uint64_t counts = std::max<std::uint32_t>(1, sideBySide);
  return (perPixel + perCount * (counts - 1)) * std::uint64_t{picture.PixelCount()} +
         perColumn * picture.width * workers + (std::uint64_t{16} << 20);
}

Encoded BuildAtSlope(const Analysis& a, const std::vector<std::int32_t>& bits, double slope,
                     bool refine) {
  Encoded e;
  Scratch scratch;
  QuantizeInto(a, bits, slope, e, 1, [&](std::uint32_t c, ChannelCodes& codes) {
    if (refine) RefineCodes(a, c, codes, kRefineRounds, scratch);
  });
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

// Reports the share done of the attempt at one level count, 0..1, as the
// share done of the whole search, on the caller's thread.
class AttemptProgress {
 public:
  AttemptProgress(const Constraints& constraints, std::size_t attempt, std::size_t attempts)
      : callback_(constraints.progress), attempt_(attempt), attempts_(attempts) {}
  void operator()(double within) const {
    if (callback_)
      callback_((static_cast<double>(attempt_) + std::clamp(within, 0.0, 1.0)) /
                static_cast<double>(attempts_));
  }

 private:
  const std::function<void(double)>& callback_;
  std::size_t attempt_, attempts_;
};

// Refuses a search that needs more memory than the constraints allow.
void CheckMemory(const Picture& picture, const Constraints& constraints, SearchKind kind) {
  const std::uint64_t limit = constraints.memoryLimit;
  if (const std::uint64_t needed = SearchMemory(picture, 1, ThreadsOf(constraints), kind);
      limit != 0 && needed > limit)
    throw MemoryError("the search needs about " + std::to_string(needed >> 20) +
                          " MiB, more than the " + std::to_string(limit >> 20) +
                          " MiB it may take",
                      needed);
}

// What the search at one level count starts from: its working memory, the
// analysis at that count and the starting widths.
struct Attempt {
  Attempt(const Picture& picture, std::uint32_t levels, const Constraints& constraints)
      : work(ThreadsOf(constraints)),
        analysis(AnalyseInStrips(picture, levels, work.threads, true)),
        bits(StartBits(analysis, constraints)) {}
  Work work;
  Analysis analysis;
  std::vector<std::int32_t> bits;
};

// Runs `search(attempt, progress)` for each level count in turn, within the
// memory limit.
template <typename Search>
std::vector<Candidate> TryLevels(const Picture& picture, const Constraints& constraints,
                                 SearchKind kind, Search search) {
  const std::vector<std::uint32_t> levels =
      LevelCandidates(picture.width, picture.height, constraints);
  CheckMemory(picture, constraints, kind);
  std::vector<Candidate> done;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const AttemptProgress progress(constraints, i, levels.size());
    Attempt attempt(picture, levels[i], constraints);
    progress(0.15);
    done.push_back(search(attempt, progress));
  }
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

namespace {

// What the size search at one level count found: the widths and the
// slope of the largest file that fits (negative where none does, with the
// smallest file's bytes).
struct SizeFound {
  std::vector<std::int32_t> bits;
  double slope = -1;
  std::uint64_t smallest = 0;
};

// The size search at the analysis' count, re-choosing the widths twice on
// the way; `start` is where to begin, and becomes where the first search
// ended.
SizeFound SearchSize(const Analysis& a, const Picture& picture, std::uint64_t bytes,
                     const Constraints& constraints, Work& work, double& start,
                     const AttemptProgress& progress,
                     const std::vector<std::int32_t>* from = nullptr) {
  std::vector<std::int32_t> bits = from ? *from : StartBits(a, constraints);
  double slope = SolveSize(a, bits, bytes, work, start);
  if (slope > 0) start = slope;
  progress(0.35);
  for (int round = 0; round < 2 && constraints.bits.empty(); ++round) {
    if (slope < 0) {
      // Not even the coarsest fits at these widths. The smallest files
      // are nearly all zeros, which the widest values code in the
      // longest runs.
      bits.assign(a.channels, 8);
    } else {
      const std::vector<std::int32_t> better =
          BestBits(a, picture, slope, work.scratches, work.threads);
      if (better == bits) break;
      bits = better;
    }
    slope = SolveSize(a, bits, bytes, work, slope < 0 ? kStartSlope : slope);
    progress(0.55 + 0.15 * round);
  }
  SizeFound found;
  found.bits = std::move(bits);
  found.slope = slope;
  if (slope < 0)
    found.smallest = BytesAtSlope(a, found.bits, kCoarsestSlope, work.scratches, work.threads);
  return found;
}

// One analysis for every level count (`levels`, the deeper first): made
// at the shallower count, with its approximation kept in `kept`, and then
// one level deeper in place.
Analysis AnalyseForCounts(const Picture& picture, const std::vector<std::uint32_t>& levels,
                          unsigned threads, Approximation& kept) {
  Analysis a = AnalyseInStrips(picture, levels.back(), threads, true);
  if (levels.size() > 1) {
    kept = CopyApproximation(a);
    AnalyseOneLevelDeeper(a);
  }
  return a;
}

// Puts that analysis at the count levels[i]: the deeper made in place
// again, the shallower back from `kept`.
void AtCount(Analysis& a, const Approximation& kept, const std::vector<std::uint32_t>& levels,
             std::size_t i) {
  if (a.levels == levels[i]) return;
  if (i == 0)
    AnalyseOneLevelDeeper(a);
  else
    RestoreApproximation(a, kept);
}

[[noreturn]] void ThrowSmallest(std::uint64_t smallest) {
  throw TargetError("the smallest file this image takes is " + std::to_string(smallest) +
                    " bytes");
}

}  // namespace

Result EncodeToSize(const Picture& picture, std::uint64_t bytes, const Constraints& constraints) {
  const std::vector<std::uint32_t> levels =
      LevelCandidates(picture.width, picture.height, constraints);
  if (levels.empty()) throw std::invalid_argument("EncodeToSize: the picture is below 2 x 2");
  // Where the first count's first search ended: the next count's starts
  // there.
  double start = kStartSlope;
  if (levels.size() == 1 || TrialStrips(picture.height, levels.front()).empty()) {
    // One count, or a picture small enough that the trials measure it
    // whole: each count's file is made and the better one kept.
    std::vector<Candidate> candidates =
        TryLevels(picture, constraints, SearchKind::Size,
                  [&](Attempt& attempt, const AttemptProgress& progress) {
          Candidate candidate;
          const SizeFound found =
              SearchSize(attempt.analysis, picture, bytes, constraints, attempt.work, start,
                         progress);
          if (found.slope < 0) {
            candidate.smallest = found.smallest;
            return candidate;
          }
          progress(0.8);
          candidate.result =
              Finish(attempt.analysis, attempt.work, picture, found.bits, found.slope, true, bytes);
          progress(1);
          candidate.score = -candidate.result->psnr;
          return candidate;
        });
    if (std::optional<Result> best = Best(candidates)) return std::move(*best);
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
    for (const Candidate& c : candidates) smallest = std::min(smallest, c.smallest);
    ThrowSmallest(smallest);
  }
  // A tall picture: both counts are searched on one analysis, made one
  // level deeper in place and back (the deeper count first), and only the
  // count whose refined trial misses the picture least is finished.
  CheckMemory(picture, constraints, SearchKind::Size);
  Work work(ThreadsOf(constraints));
  Approximation kept;
  Analysis a = AnalyseForCounts(picture, levels, work.threads, kept);
  std::vector<SizeFound> found;
  std::vector<double> errors;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const AttemptProgress progress(constraints, i, levels.size() + 1);
    AtCount(a, kept, levels, i);
    found.push_back(SearchSize(a, picture, bytes, constraints, work, start, progress,
                               i > 0 && found[0].slope > 0 ? &found[0].bits : nullptr));
    const SizeFound& f = found.back();
    errors.push_back(f.slope < 0 ? 0 : RefinedTrial(a, picture, f.bits, f.slope, work).error);
    progress(1);
  }
  // Both files fit, within a quarter percent of the target: the first of
  // equals.
  std::size_t best = levels.size();
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (found[i].slope > 0 && (best == levels.size() || errors[i] < errors[best])) best = i;
  if (best == levels.size())
    ThrowSmallest(std::min(found[0].smallest, found[1].smallest));
  AtCount(a, kept, levels, best);
  kept = Approximation{};
  const AttemptProgress progress(constraints, levels.size(), levels.size() + 1);
  Result result =
      Finish(a, work, picture, found[best].bits, found[best].slope, constraints.decode, bytes);
  progress(1);
  return result;
}

namespace {

// The file at the analysis' count whose decode keeps `psnr` within 0.05 dB
// at these widths (SolvePsnr from `start`); none where even the finest
// falls short (`finest` is then its PSNR). The analysis is spent where the
// file has to be made again.
std::optional<Result> FileForPsnr(Analysis& a, const Picture& picture,
                                  const std::vector<std::int32_t>& bits, double psnr,
                                  Work& work, double& start, double& offset, double& finest) {
  const std::uint32_t levels = a.levels;
  Reached reached;
  const double slope = SolvePsnr(a, picture, bits, psnr, finest, work, reached, start, offset);
  if (slope < 0) return std::nullopt;
  start = slope;
  if (reached.slope != slope) return Finish(a, work, picture, bits, slope, true);
  Result r;
  r.file = std::move(reached.file);
  r.squaredError = reached.squaredError;
  r.psnr = Psnr(r.squaredError, picture.PixelCount() * picture.channels);
  r.slope = slope;
  r.levels = levels;
  r.bits = bits;
  return r;
}

[[noreturn]] void ThrowReached(double reached) {
  throw TargetError("the best this image reaches is " + Figure(reached, "%.2f") + " dB");
}

}  // namespace

namespace {

// EncodeToPsnr of a picture whose trials are measured on a few strips: both
// level counts on one analysis, made one level deeper in place and back
// (the deeper count first; the second starts from the widths the first
// took). Each count takes its widths at the slope the estimate gives, the
// estimate then finds the slope for those widths, and there the count's
// refined trial's bytes and error say about how many bytes it needs for the
// target (the size moved along the slope to the target's error); only the
// count that needs fewer decodes its way to the target, the other only
// where that one falls short.
Result EncodeTallToPsnr(const Picture& picture, double psnr, const Constraints& constraints,
                        const std::vector<std::uint32_t>& levels) {
  CheckMemory(picture, constraints, SearchKind::Psnr);
  Work work(ThreadsOf(constraints));
  Approximation kept;
  Analysis a = AnalyseForCounts(picture, levels, work.threads, kept);
  const std::size_t steps = levels.size() + 1;
  const double samples = static_cast<double>(picture.PixelCount() * picture.channels);
  const double targetError = 255.0 * 255.0 * samples / std::pow(10.0, psnr / 10.0);
  struct Found {
    std::vector<std::int32_t> bits;
    double slope = kFinestSlope;
    double needs = 0;  // bytes, about
  };
  std::vector<Found> found(levels.size());
  double start = kStartSlope;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const AttemptProgress progress(constraints, i, steps);
    AtCount(a, kept, levels, i);
    Found& f = found[i];
    f.bits = i > 0 ? found[0].bits : StartBits(a, constraints);
    double ignored = 0;
    const double estimated = SlopeForPsnr(
        [&](double slope) { return EstimatedPsnr(a, picture, f.bits, slope, work); }, psnr, 0.05,
        start, ignored);
    if (estimated > 0) start = f.slope = estimated;
    if (constraints.bits.empty()) {
      std::vector<std::int32_t> chosen = BestBits(a, picture, f.slope, work.scratches,
                                                  work.threads);
      // The estimate's slope at the widths taken: the counts are compared
      // near the target, where moving along the slope says most.
      if (chosen != f.bits && estimated > 0) {
        const double again = SlopeForPsnr(
            [&](double slope) { return EstimatedPsnr(a, picture, chosen, slope, work); }, psnr,
            0.05, f.slope, ignored);
        if (again > 0) f.slope = again;
      }
      f.bits = std::move(chosen);
    }
    progress(0.6);
    const ChannelPoint trial = RefinedTrial(a, picture, f.bits, f.slope, work);
    const double bytes = static_cast<double>(trial.bytes + FileBytes(a.levels, a.channels, 0));
    const double error = trial.error;
    f.needs = bytes + (error - targetError) / (8.0 * f.slope);
    progress(1);
  }
  // The count that needs fewer bytes first (the deeper of equals).
  std::vector<std::size_t> order(levels.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return found[x].needs < found[y].needs; });
  double reached = -std::numeric_limits<double>::infinity(), offset = 0;
  const AttemptProgress progress(constraints, levels.size(), steps);
  for (const std::size_t i : order) {
    AtCount(a, kept, levels, i);
    double finest = -std::numeric_limits<double>::infinity(), from = found[i].slope;
    std::optional<Result> result =
        FileForPsnr(a, picture, found[i].bits, psnr, work, from, offset, finest);
    if (result) {
      progress(1);
      return std::move(*result);
    }
    reached = std::max(reached, finest);
  }
  ThrowReached(reached);
}

}  // namespace

Result EncodeToPsnr(const Picture& picture, double psnr, const Constraints& constraints) {
  const std::vector<std::uint32_t> levels =
      LevelCandidates(picture.width, picture.height, constraints);
  if (levels.empty()) throw std::invalid_argument("EncodeToPsnr: the picture is below 2 x 2");
  // Where the first count's search ended, and how far its decode lay above
  // the estimate: the next count's starts there.
  double start = kStartSlope, offset = 0;
  if (levels.size() > 1 && !TrialStrips(picture.height, levels.front()).empty())
    return EncodeTallToPsnr(picture, psnr, constraints, levels);
  std::vector<Candidate> candidates = TryLevels(picture, constraints, SearchKind::Psnr, [&](Attempt& attempt, const AttemptProgress& progress) {
    Candidate candidate;
    Work& work = attempt.work;
    Analysis& a = attempt.analysis;
    std::vector<std::int32_t>& bits = attempt.bits;
    if (constraints.bits.empty()) {
      // The widths at the slope the estimate gives for the starting ones.
      double ignored = 0;
      const double estimated = SlopeForPsnr(
          [&](double slope) { return EstimatedPsnr(a, picture, bits, slope, work); }, psnr, 0.05,
          start, ignored);
      bits = BestBits(a, picture, estimated < 0 ? kFinestSlope : estimated, work.scratches,
                      work.threads);
      if (estimated > 0) start = estimated;
    }
    progress(0.4);
    double finest = -std::numeric_limits<double>::infinity();
    candidate.result = FileForPsnr(a, picture, bits, psnr, work, start, offset, finest);
    candidate.reached = finest;
    progress(1);
    if (candidate.result) candidate.score = static_cast<double>(candidate.result->file.size());
    return candidate;
  });
  if (std::optional<Result> best = Best(candidates)) return std::move(*best);
  double reached = -std::numeric_limits<double>::infinity();
  for (const Candidate& c : candidates) reached = std::max(reached, c.reached);
  ThrowReached(reached);
}

Result EncodeAtQuality(const Picture& picture, double quality, const Constraints& constraints) {
  const double slope = SlopeForQuality(quality);
  const std::vector<std::uint32_t> levels =
      LevelCandidates(picture.width, picture.height, constraints);
  if (levels.empty()) throw std::invalid_argument("EncodeAtQuality: the picture is below 2 x 2");
  CheckMemory(picture, constraints, SearchKind::Quality);
  const AttemptProgress progress(constraints, 0, 1);
  Work work(ThreadsOf(constraints));
  // The two level counts share every coefficient but the shallower one's
  // approximation: one analysis serves both, made one level deeper in place.
  Approximation kept;
  Analysis a = AnalyseForCounts(picture, levels, work.threads, kept);
  progress(0.15);
  // The deeper count's cost at the widths chosen comes with the choice.
  double deeper = 0;
  const std::vector<std::int32_t> bits =
      constraints.bits.empty()
          ? BestBits(a, picture, slope, work.scratches, work.threads, &deeper)
          : constraints.bits;
  progress(0.5);
  if (levels.size() > 1) {
    // The deeper count against the shallower at the widths chosen: the
    // same trials, so that the codes of everything they share cancel out.
    if (!constraints.bits.empty())
      deeper = TrialCost(a, picture, bits, slope, work.scratches, work.threads);
    // The header only where the trials measure the whole plane.
    const bool whole = TrialStrips(a.height, a.levels).empty();
    if (whole) deeper += slope * 8.0 * HeaderBytes(a);
    AtCount(a, kept, levels, 1);
    double shallower = TrialCost(a, picture, bits, slope, work.scratches, work.threads);
    if (whole) shallower += slope * 8.0 * HeaderBytes(a);
    if (deeper <= shallower) AtCount(a, kept, levels, 0);
    kept = Approximation{};
  }
  progress(0.7);
  Result result = Finish(a, work, picture, bits, slope, constraints.decode);
  progress(1);
  return result;
}

}  // namespace wave::rate

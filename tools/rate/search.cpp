/*
 * Finds the settings that meet a file size, a PSNR or a quality, steering by one number, the
 * slope, which is the squared error worth accepting to save a bit. For each candidate depth the
 * picture is analysed once, value widths and slope are settled, and the best result over the
 * depths is kept. The size and PSNR targets close a bracket around the slope by repeated trial
 * encodes, counting on size and PSNR to fall as it rises. Sizes come from counting stream bytes,
 * PSNR from a real decode.
 */
#include "rate/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "rate/quantiser.hpp"

namespace rate {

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
  // The error being traded is weight times squared error, so dividing the shared slope by the
  // weight states the same trade in plain squared error. At slope 6 a channel of weight 2 gets
  // lambda 3.
  s.lambda = slope / a.weight[channel];
  return s;
}

struct ChannelPoint {
  std::uint64_t bytes = 0;
  double error = 0;  // weighted squared error
};

// Overwrites the caller's codes, so one buffer serves all the widths tried. The codes are not
// refined here, so the error serves to rank widths and may differ from that of the finished file.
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
    // Goes from the widest down and stops at the second width in a row that fails to lower the
    // cost, so that a single bump does not end the search. Costs of 10, 9, 11 and 12 for widths 8
    // to 5 stop it at 5 and keep 7.
    for (std::int32_t b = 8; b >= 1; --b) {
      const ChannelPoint p = MeasureChannel(a, c, b, slope, scratch, codes);
      // The factor 8 turns bytes into bits: at slope 6, a stream 100 bytes longer must save more
      // than 4800 of weighted error to win.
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

// Widths given in the constraints are final. Otherwise these are a first guess, which the size and
// PSNR searches replace with what BestBits finds.
std::vector<std::int32_t> StartBits(const Analysis& a, const Constraints& constraints) {
  if (!constraints.bits.empty()) return constraints.bits;
  if (a.channels == 1) return {6};
  return {6, 5, 5};
}

// The largest file that fits `target` bytes at these widths: the smallest
// slope whose file fits. Returns a negative slope when even the coarsest
// does not fit.
double SolveSize(const Analysis& a, const std::vector<std::int32_t>& bits, std::uint64_t target,
                 Scratch& scratch) {
  auto bytesAt = [&](double slope) {
    return EncodedBytes(BuildAtSlope(a, bits, slope, false), scratch);
  };
  if (bytesAt(kFinestSlope) <= target) return kFinestSlope;
  // From here on the file at over is too large and the file at fits is not, and each probe
  // replaces the end it matches. However the loop ends, fits is therefore a valid answer.
  double over = kFinestSlope;   // file larger than the target
  double fits = kCoarsestSlope; // file that fits
  std::uint64_t fitsBytes = bytesAt(fits);
  if (fitsBytes > target) return -1;
  // The maximum means that no size is known for the over end yet. Until a probe comes out too
  // large the loop bisects, starting at sqrt(1e-4 * 1e11), about 3162.
  std::uint64_t overBytes = std::numeric_limits<std::uint64_t>::max();
  for (int i = 0; i < 60; ++i) {
    if (fitsBytes >= target - target / 400) break;  // within 0.25% below
    if (fits / over < 1 + 1e-9) break;
    // Bisect in log slope; interpolate in log-log once both ends are known.
    double next = std::sqrt(over * fits);
    // One round in three still bisects, so the bracket keeps shrinking when interpolation creeps
    // in from one side. Interpolation aims at 99.85% of the target, inside the accepted band: for
    // 100000 bytes it aims at 99850, and 99750 is enough to stop.
    if (overBytes != std::numeric_limits<std::uint64_t>::max() && i % 3 != 2) {
      const double lo = std::log(over), hi = std::log(fits);
      const double ro = std::log(static_cast<double>(overBytes));
      const double rf = std::log(static_cast<double>(fitsBytes));
      const double rt = std::log(static_cast<double>(target) * 0.9985);
      if (ro > rf) {
        // The clamp keeps the probe at least 5% of the log range away from either end, so a probe
        // cannot land on a slope already measured.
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

struct Decoded {
  std::vector<std::uint8_t> file;
  double squaredError = 0;
};

Decoded DecodeAt(const Analysis& a, const Picture& picture, const std::vector<std::int32_t>& bits,
                 double slope) {
  Decoded d;
  d.file = FileImage(BuildAtSlope(a, bits, slope));
  d.squaredError = DecodedSquaredError(d.file, picture);
  return d;
}

// The largest slope whose decode keeps at least `psnr` dB at these widths;
// negative when even the finest falls short.
double SolvePsnr(const Analysis& a, const Picture& picture, const std::vector<std::int32_t>& bits,
                 double psnr, double& bestPsnr) {
  const std::uint64_t samples = picture.PixelCount() * picture.channels;
  auto psnrAt = [&](double slope) { return Psnr(DecodeAt(a, picture, bits, slope).squaredError, samples); };
  double good = kFinestSlope;
  double goodPsnr = psnrAt(good);
  // Set before the early return, so that the caller can report the PSNR reached even when the
  // target is out of reach.
  bestPsnr = goodPsnr;
  if (goodPsnr < psnr) return -1;
  double bad = kCoarsestSlope, badPsnr = psnrAt(bad);
  if (badPsnr >= psnr) return bad;
  // Start near the slope that high-rate theory names for this PSNR.
  for (int i = 0; i < 40; ++i) {
    if (goodPsnr - psnr < 0.02 || bad / good < 1 + 1e-6) break;
    double next = std::sqrt(good * bad);
    // An exact decode has infinite PSNR, which cannot be interpolated, so that case bisects.
    // Otherwise the aim is 0.01 dB above the target, the middle of the 0.02 dB that ends the loop:
    // 40.01 for a target of 40.
    if (i % 3 != 2 && std::isfinite(goodPsnr) && goodPsnr > badPsnr) {
      const double lg = std::log(good), lb = std::log(bad);
      const double t = std::clamp((goodPsnr - (psnr + 0.01)) / (goodPsnr - badPsnr), 0.05, 0.95);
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

Result Finish(const Analysis& a, const Picture& picture, const std::vector<std::int32_t>& bits,
              double slope) {
  Result r;
  r.encoded = BuildAtSlope(a, bits, slope);
  r.file = FileImage(r.encoded);
  r.psnr = Psnr(DecodedSquaredError(r.file, picture), picture.PixelCount() * picture.channels);
  r.slope = slope;
  return r;
}

std::string Figure(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Needs a width in bits for each channel. Callers that only want the size pass refine as false and
// save the work, while files to be decoded or kept are refined to lower their error.
Encoded BuildAtSlope(const Analysis& a, const std::vector<std::int32_t>& bits, double slope,
                     bool refine) {
  Encoded e;
  e.width = a.width;
  e.height = a.height;
  e.levels = a.levels;
  e.channels = a.channels;
  for (std::uint32_t c = 0; c < a.channels; ++c) {
    QuantizeChannel(a, c, SettingsFor(a, c, bits[c], slope), e.channel[c]);
    if (refine) RefineCodes(a, c, e.channel[c], kRefineRounds);
  }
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

// Without a given depth, offers the deepest one allowed, capped at 6, and the next shallower: a
// limit of 9 gives 6 and 5, a limit of 0 just 0.
std::vector<std::uint32_t> LevelCandidates(std::uint32_t width, std::uint32_t height,
                                           const Constraints& constraints) {
  if (constraints.levels) return {*constraints.levels};
  const int deepest = DeepestLevels(width, height);
  std::vector<std::uint32_t> levels;
  for (int l = std::min(deepest, 6); l >= std::max(0, std::min(deepest, 6) - 1); --l)
    levels.push_back(static_cast<std::uint32_t>(l));
  return levels;
}

Result EncodeToSize(const Picture& picture, std::uint64_t bytes, const Constraints& constraints) {
  std::optional<Result> best;
  std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
  Scratch scratch;
  for (std::uint32_t levels : LevelCandidates(picture.width, picture.height, constraints)) {
    const Analysis a = Analyse(picture, levels);
    std::vector<std::int32_t> bits = StartBits(a, constraints);
    double slope = SolveSize(a, bits, bytes, scratch);
    // Widths and slope depend on each other: the best widths are chosen at a slope, and new widths
    // change the slope that fits. Two rounds alternate between them; given widths skip the loop.
    for (int round = 0; round < 2 && constraints.bits.empty(); ++round) {
      if (slope < 0) {
        // Not even the coarsest fits at these widths. The smallest files
        // are nearly all zeros, which the widest values code in the
        // longest runs.
        bits.assign(a.channels, 8);
      } else {
        const std::vector<std::int32_t> better = BestBits(a, slope, scratch);
        // With unchanged widths the slope already solves this case, so another search would repeat
        // the same work.
        if (better == bits) break;
        bits = better;
      }
      slope = SolveSize(a, bits, bytes, scratch);
    }
    // A depth that cannot fit still adds its smallest size, which the error message needs if no
    // other depth fits either.
    if (slope < 0) {
      smallest = std::min(smallest,
                          EncodedBytes(BuildAtSlope(a, bits, kCoarsestSlope, false), scratch));
      continue;
    }
    Result r = Finish(a, picture, bits, slope);
    if (!best || r.psnr > best->psnr) best = std::move(r);
  }
  if (!best)
    throw TargetError("the smallest file this image takes is " + std::to_string(smallest) +
                      " bytes");
  return *best;
}

Result EncodeToPsnr(const Picture& picture, double psnr, const Constraints& constraints) {
  std::optional<Result> best;
  double reached = -std::numeric_limits<double>::infinity();
  Scratch scratch;
  for (std::uint32_t levels : LevelCandidates(picture.width, picture.height, constraints)) {
    const Analysis a = Analyse(picture, levels);
    std::vector<std::int32_t> bits = StartBits(a, constraints);
    double finest = 0;
    double slope = SolvePsnr(a, picture, bits, psnr, finest);
    reached = std::max(reached, finest);
    if (constraints.bits.empty()) {
      // If the first widths miss the target even at the finest slope, widths chosen at that slope
      // get a second chance before the depth is given up.
      const std::vector<std::int32_t> better =
          BestBits(a, slope < 0 ? kFinestSlope : slope, scratch);
      if (better != bits) {
        bits = better;
        slope = SolvePsnr(a, picture, bits, psnr, finest);
        reached = std::max(reached, finest);
      }
    }
    if (slope < 0) continue;
    Result r = Finish(a, picture, bits, slope);
    if (!best || r.file.size() < best->file.size()) best = std::move(r);
  }
  if (!best)
    throw TargetError("the best this image reaches is " + Figure(reached, "%.2f") + " dB");
  return *best;
}

Result EncodeAtQuality(const Picture& picture, double quality, const Constraints& constraints) {
  const double slope = SlopeForQuality(quality);
  std::optional<Result> best;
  double bestCost = std::numeric_limits<double>::infinity();
  Scratch scratch;
  for (std::uint32_t levels : LevelCandidates(picture.width, picture.height, constraints)) {
    const Analysis a = Analyse(picture, levels);
    const std::vector<std::int32_t> bits =
        constraints.bits.empty() ? BestBits(a, slope, scratch) : constraints.bits;
    Result r = Finish(a, picture, bits, slope);
    const double error = DecodedSquaredError(r.file, picture);
    // The slope is fixed here, so depths are compared by error plus the price of the whole file.
    // At slope 6, a file 1000 bytes smaller may carry up to 48000 more squared error and still
    // win.
    const double cost = error + slope * 8.0 * static_cast<double>(r.file.size());
    if (cost < bestCost) {
      bestCost = cost;
      best = std::move(r);
    }
  }
  return *best;
}

}  // namespace rate

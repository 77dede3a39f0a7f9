#include "encode/optimise/optimise_codes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/numeric.hpp"
#include "encode/optimise/move_pricer.hpp"
#include "quantise/group_kernels.hpp"
#include "quantise/groups.hpp"
#include "wave/transform.hpp"

namespace wave::optimise {

namespace {

class CodeSearch {
 public:
  CodeSearch(MovePricer& pricer, const OptimiseSettings& settings)
      : pricer_(pricer), settings_(settings), lambda_(std::max(settings.lambda, 0.0)),
        missing_(pricer.ReleaseScratch()) {}

  double Lambda() const { return lambda_; }
  void SetLambda(double lambda) { lambda_ = lambda; }
  std::uint64_t Refused() const { return refused_; }

  double Cost() const {
    return static_cast<double>(pricer_.SquaredError()) +
           lambda_ * static_cast<double>(pricer_.Bits());
  }
  std::uint64_t Moves() const { return moves_; }

  // Every group, coarsest first, each channel in turn; or, analysing once
  // per channel, every group of a channel before the next channel.
  void Sweep() {
    if (settings_.analyseEachGroup) {
      for (std::uint32_t g = pricer_.Levels() + 2; g-- > 0;)
        for (std::uint32_t c = 0; c < SearchedChannels(); ++c) SweepGroup(c, g, true);
      return;
    }
    for (std::uint32_t c = 0; c < SearchedChannels(); ++c) {
      analysed_ = false;
      for (std::uint32_t g = pricer_.Levels() + 2; g-- > 0;) SweepGroup(c, g, false);
    }
  }
  // The groups below `groups`, finest last, of every searched channel,
  // what the decode misses analysed afresh for each channel.
  void SweepFinest(std::uint32_t groups) {
    for (std::uint32_t c = 0; c < SearchedChannels(); ++c) {
      analysed_ = false;
      for (std::uint32_t g = std::min(groups, pricer_.Levels() + 2); g-- > 0;)
        SweepGroup(c, g, false);
    }
  }
  std::uint32_t SearchedChannels() const {
    return settings_.channels == 0 ? pricer_.ChannelCount()
                                   : std::min(settings_.channels, pricer_.ChannelCount());
  }

 private:
  // With `analyse`, what the decode misses is analysed afresh; otherwise
  // the last analysis of the channel serves (the analysis of every step is
  // made at once, so it holds every group's coefficients).
  void SweepGroup(std::uint32_t c, std::uint32_t g, bool analyse) {
    const std::uint32_t w = pricer_.Width(), h = pricer_.Height();
    if (pricer_.Factor(c, g) == 0) {
      // Every code of the group decodes to zero: only bits to save.
      quantise::ForEachGroupRow(w, h, pricer_.Levels(), g,
                                [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
                                  for (std::uint32_t x = begin; x < end; ++x) Visit(c, g, x, y, 0);
                                });
      return;
    }
    // What the decode still misses, as coefficients of the group: the
    // analysis of the pixels' own samples less the decoded ones.
    if (analyse || !analysed_) {
      analysed_ = true;
      pricer_.OriginalSamples(c, missing_);
      const std::vector<double>& decoded = pricer_.Samples(c);
      for (std::size_t i = 0; i < missing_.size(); ++i) missing_[i] -= decoded[i];
      ForwardHaar(missing_, missing_, w, h, w, h,
                  analyse ? std::min(g, pricer_.Levels()) : pricer_.Levels());
    }
    quantise::ForEachGroupRow(w, h, pricer_.Levels(), g,
                              [&](std::uint32_t y, std::uint32_t begin, std::uint32_t end) {
                                for (std::uint32_t x = begin; x < end; ++x)
                                  Visit(c, g, x, y, missing_[std::size_t{y} * w + x]);
                              });
  }

  // Tries the moves of code (x, y) of group g in channel c, whose decode
  // misses `missing` of its coefficient, and takes the best that lowers the
  // cost.
  void Visit(std::uint32_t c, std::uint32_t g, std::uint32_t x, std::uint32_t y, double missing) {
    const std::int32_t a = pricer_.Code(c, x, y);
    const std::int32_t largest = pricer_.Largest(c);
    std::array<std::int32_t, 8> candidates{};
    int count = 0;
    auto add = [&](std::int32_t q) {
      if (q == a || q > largest || q < -largest) return;
      for (int j = 0; j < count; ++j)
        if (candidates[static_cast<std::size_t>(j)] == q) return;
      candidates[static_cast<std::size_t>(count++)] = q;
    };
    const double factor = pricer_.Factor(c, g);
    if (factor == 0) {
      add(0);
    } else {
      const double scale = pricer_.Scale(c, g);
      double value = 0;
      quantise::DequantizeRow(&a, &value, 1, factor);
      const double wanted = value + missing;
      if (a == 0 && std::fabs(wanted * scale) < settings_.zeroReach) return;
      std::int32_t projected = 0;
      quantise::QuantizeRow(&wanted, &projected, 1, scale);
      projected = std::clamp(projected, -largest, largest);
      add(projected);
      if (a == 0 && projected != 0 && !settings_.everyMove) {
        // A zero code asked for on one side is tried on that side.
        add(projected > 0 ? 1 : -1);
      } else {
        add(a + 1);
        add(a - 1);
        if (settings_.twoSteps) {
          add(a + 2);
          add(a - 2);
        }
      }
      add(0);
    }
    bool found = false;
    double bestDelta = 0;
    std::int32_t bestCode = a;
    auto tryCode = [&](std::int32_t q) {
      const MovePrice counted = pricer_.Counted(c, x, y, q);
      const std::int64_t bitChange = counted.bitChange;
      if (settings_.maxStreamBytes != 0 && counted.byteChange > 0 &&
          pricer_.StreamBytes() + static_cast<std::uint64_t>(counted.byteChange) >
              settings_.maxStreamBytes) {
        ++refused_;
        return;
      }
      const double slack =
          a == 0 ? settings_.fromZeroSlack : q == 0 ? settings_.toZeroSlack : settings_.slack;
      if (factor != 0 && slack >= 0) {
        // The plain synthesis is orthonormal: a change d of the coefficient
        // changes the channel's squared error by about d^2 - 2 d missing.
        const double d = static_cast<double>(q - a) * factor;
        const double weight = pricer_.Weight(c);
        const double error = weight * (d * d - 2 * d * missing);
        const double bits = lambda_ * static_cast<double>(bitChange);
        if (a == 0 ? error + bits > slack * std::fabs(error)
            : q == 0 ? error > slack * std::fabs(bits)
                     : error + bits > slack * weight * d * d)
          return;
      }
      const MovePrice p = pricer_.Price(c, x, y, q);
      if (settings_.maxSquaredError && p.errorChange > 0 &&
          pricer_.SquaredError() + static_cast<std::uint64_t>(p.errorChange) >
              *settings_.maxSquaredError)
        return;
      const double delta = static_cast<double>(p.errorChange) +
                           lambda_ * static_cast<double>(p.bitChange);
      if (delta < bestDelta) {
        bestDelta = delta;
        bestCode = q;
        found = true;
        pricer_.HoldAsBest();
      }
    };
    for (int j = 0; j < count; ++j) tryCode(candidates[static_cast<std::size_t>(j)]);
    // Two steps where one step was the best so far.
    if (settings_.farMoves && found && factor != 0 && (bestCode == a + 1 || bestCode == a - 1)) {
      const std::int32_t further = a + 2 * (bestCode - a);
      if (further <= largest && further >= -largest && further != 0) tryCode(further);
    }
    if (!found) return;
    pricer_.TakeBest();
    ++moves_;
  }

  MovePricer& pricer_;
  OptimiseSettings settings_;
  double lambda_;
  std::uint64_t moves_ = 0;
  std::uint64_t refused_ = 0;
  std::vector<double> missing_;
  bool analysed_ = false;  // missing_ holds the channel's analysis
};

}  // namespace

OptimiseReport OptimiseCodes(std::span<const std::uint8_t> pixels, std::uint32_t width,
                             std::uint32_t height, std::uint32_t pixelType, std::uint32_t levels,
                             std::span<const ChannelCodes> channels,
                             const OptimiseSettings& settings) {
  numeric::ScopedExtendedPrecision precision;
  MovePricer pricer(pixels, width, height, pixelType, levels, channels, settings.channels);
  CodeSearch search(pricer, settings);
  OptimiseReport report;
  report.startSquaredError = pricer.SquaredError();
  report.startBits = pricer.Bits();
  report.startStreamBytes = pricer.StreamBytes();
  for (int sweep = 0; sweep < settings.sweeps; ++sweep) {
    const double before = search.Cost();
    const std::uint64_t error = pricer.SquaredError();
    const std::uint64_t refused = search.Refused(), moves = search.Moves();
    search.Sweep();
    ++report.sweeps;
    const bool steering = settings.steer && settings.maxStreamBytes != 0;
    if (!steering && search.Cost() > before * (1 - 1e-5)) break;  // nothing left worth a sweep
    if (steering) {
      const double used = static_cast<double>(pricer.StreamBytes()) /
                          static_cast<double>(settings.maxStreamBytes);
      // Bytes left over are error not bought: lower lambda briskly. A file
      // held at its size by a few refused moves is where it should be;
      // raise lambda only where refusals outnumber the moves taken.
      if (used < 0.995)
        search.SetLambda(search.Lambda() * std::max(0.6, std::pow(used, 4)));
      else if (search.Refused() - refused > search.Moves() - moves)
        search.SetLambda(search.Lambda() * 1.1);
      else if (static_cast<double>(error - std::min(error, pricer.SquaredError())) <
               settings.settledGain * static_cast<double>(error))
        break;  // lambda has settled and a sweep gains next to nothing
    }
  }
  // Bytes a sweep left over bought nothing: spend them on the finest groups,
  // whose moves are cheapest to price, at a lambda lowered to match.
  if (settings.refillGroups > 0 && settings.sweeps > 0 && settings.maxStreamBytes != 0 &&
      settings.steer)
    for (int pass = 0; pass < settings.refillPasses; ++pass) {
      const double used = static_cast<double>(pricer.StreamBytes()) /
                          static_cast<double>(settings.maxStreamBytes);
      if (used >= 0.995) break;
      search.SetLambda(search.Lambda() * std::max(0.6, std::pow(used, 4)));
      search.SweepFinest(settings.refillGroups);
    }
  report.lambda = search.Lambda();
  report.squaredError = pricer.SquaredError();
  report.bits = pricer.Bits();
  report.streamBytes = pricer.StreamBytes();
  report.moves = search.Moves();
  return report;
}

}  // namespace wave::optimise

// The decode-aware code optimiser of the encoding half: given an image's
// pixels and the codes, scales and value widths an encoder chose for it, it
// moves codes (to any value, to or from zero) where that lowers
//   squared error of the decoded bytes + lambda x bits of the coded streams,
// both exact: every move is priced through the decoder's own dequantiser and
// synthesis, edge-aware rule included, and the zero-run coder's exact bits,
// run lengths included. Levels, widths and scales stay as they are, so the
// codes write an ordinary image file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "wave/types.hpp"

namespace wave::optimise {

// One channel's codes (changed in place), its scale table (levels + 2
// entries) and value width (1..8).
struct ChannelCodes {
  CodePlane codes;
  ConstScaleTable scales;
  std::int32_t bits = 8;
};

struct OptimiseSettings {
  // Squared error of the decoded bytes (summed over R, G, B for colour) that
  // one bit of the coded streams is worth; 0 or less leaves bits unpriced.
  double lambda = 0;
  // Passes over every group, coarsest first. 0 changes nothing.
  int sweeps = 1;
  // The moves tried for a code: its projected value (what the decode still
  // misses, requantised), one step up and down, and zero; with `farMoves`,
  // also two steps in the direction where one step was the best.
  bool farMoves = true;
  // Two steps up and down are tried for every code, not only where one step
  // was the best.
  bool twoSteps = false;
  // Without it, a zero code whose projected value is not zero is tried only
  // on that side.
  bool everyMove = false;
  // A zero code is tried only where its projected value is at least this far
  // from zero (in steps of the quantiser); 0 tries every zero code.
  double zeroReach = 0;
  // A move between two non-zero codes is carried through the synthesis only
  // where the estimate of its cost (the plain synthesis' change of the
  // error, d^2 - 2 d m for a change d of a coefficient whose decode misses m,
  // and its exact bits) does not exceed `slack` times the error the change
  // alone adds; below 0 every such move is. (Moves to and from zero are
  // always priced: the edge-aware rule makes the estimate miss most of the
  // winning ones.)
  double slack = -1;
  // A move from zero is carried through the synthesis only where that
  // estimate, e, and its exact bits give e + lambda x bits <= fromZeroSlack
  // x |e|; below 0 every such move is. The estimate misses what the
  // edge-aware rule gave the zero, so the bound is loose (measured at 1 bpp:
  // 3 prices a sixth of these moves and keeps nine tenths of what they gain).
  double fromZeroSlack = -1;
  // A move to zero is carried through the synthesis only where that
  // estimate is at most toZeroSlack x lambda x the bits it saves; below 0
  // every such move is. The estimate knows nothing of the edge-aware rule,
  // which makes a zero lean toward its neighbours, so the bound is loose
  // (measured at 1 bpp: 16 prices half of these moves, and only a fifth in
  // the coarse groups, where each move's footprint is largest, and keeps
  // nearly all they gain).
  double toZeroSlack = -1;
  // What the decode still misses is analysed afresh before each group, so
  // that a group's candidates see the moves of the coarser groups; without
  // it, once per channel and sweep (the finer groups then see a slightly
  // stale residual; every price stays exact), and a channel's groups are
  // searched before the next channel's.
  bool analyseEachGroup = true;
  // Only the first `channels` channels are searched (1: the grey or Y
  // channel alone, where a colour image's error mostly lies); 0: every one.
  std::uint32_t channels = 0;
  // The most bytes the packed streams of all channels may take; a move that
  // would pass it is not taken. 0: no bound.
  std::uint64_t maxStreamBytes = 0;
  // With maxStreamBytes: lambda is steered from sweep to sweep so that the
  // streams end near it (lowered while they fall short, raised while moves
  // are refused for it).
  bool steer = false;
  // With steer: the sweeps stop once a sweep at an unchanged lambda lowers
  // the squared error by less than this fraction of it. 0: never.
  double settledGain = 0;
  // For a size target, lambda starts at this times the slope the file was
  // made at (OptimiseFile).
  double sizeSlopeFactor = 0.5;
  // With steer: where the sweeps leave more than half a percent of the
  // bytes unspent, the groups below refillGroups are swept again (up to
  // refillPasses times) at a lambda lowered to match. 0: never.
  std::uint32_t refillGroups = 0;
  int refillPasses = 2;
  // The most squared error the decoded bytes may have; a move that would
  // pass it is not taken. None: no bound.
  std::optional<std::uint64_t> maxSquaredError;
};

struct OptimiseReport {
  std::uint64_t startSquaredError = 0;
  std::uint64_t startBits = 0;
  std::uint64_t squaredError = 0;  // of the decoded bytes against the pixels
  std::uint64_t bits = 0;          // 2 per symbol and the width per value, all channels
  std::uint64_t startStreamBytes = 0;
  std::uint64_t streamBytes = 0;   // of the packed streams, all channels
  std::uint64_t moves = 0;         // codes changed
  int sweeps = 0;                  // sweeps run
  double lambda = 0;               // lambda of the last sweep
};

// Optimises the codes of an image of pixel type 8 (one channel, one byte per
// pixel) or 24 (three channels Y, U, V; pixels R, G, B bytes), rows top to
// bottom, width x height, decomposed with `levels`. Throws
// std::invalid_argument for a pixel type other than 8 or 24, a channel
// count that does not match it, a width outside 1..8, or a plane, table or
// pixel span smaller than the image needs.
OptimiseReport OptimiseCodes(std::span<const std::uint8_t> pixels, std::uint32_t width,
                             std::uint32_t height, std::uint32_t pixelType, std::uint32_t levels,
                             std::span<const ChannelCodes> channels,
                             const OptimiseSettings& settings);

}  // namespace wave::optimise

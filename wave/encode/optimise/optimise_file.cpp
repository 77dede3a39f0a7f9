#include "encode/optimise/optimise_file.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "wave/file.hpp"
#include "wave/stream.hpp"
#include "wave/types.hpp"

namespace wave::optimise {

OptimiseSettings EffortSettings(int effort) {
  OptimiseSettings s;
  s.steer = true;
  const int level = std::clamp(effort, 0, kMaxEffort);
  switch (level) {
    case 0:
      s.sweeps = 0;
      break;
    case 1:  // one sweep over the grey or Y codes, every move screened
    case 2:  // the same over every channel
      s.sweeps = 1;
      s.sizeSlopeFactor = 0.75;
      s.refillGroups = 3;
      s.analyseEachGroup = false;
      s.zeroReach = 0.5;
      s.slack = 0;
      s.fromZeroSlack = 3;
      s.toZeroSlack = 16;
      if (level == 1) {
        // Screens twice as tight on zeroing and four times on moves from
        // zero: half the prices, a few hundredths of a dB less at 1 bpp.
        s.channels = 1;
        s.farMoves = false;
        s.fromZeroSlack = 0.5;
        s.toZeroSlack = 4;
      }
      break;
    case 3:
      s.sweeps = 4;
      s.zeroReach = 0.5;
      s.fromZeroSlack = 6;
      s.toZeroSlack = 32;
      break;
    default:  // two steps tried for every code, only moves from zero screened
      s.sweeps = 12;
      s.zeroReach = 0.3;
      s.everyMove = true;
      s.twoSteps = true;
      // Nearly all of its prices were moves from zero in the two finest
      // groups, one in twenty thousand of them taken; screened as effort
      // 2's, they lose a hundredth of a dB at 1 bpp.
      s.fromZeroSlack = 3;
      // Its last sweeps gain a few hundredths of a percent of the error each.
      s.settledGain = 1e-3;
      break;
  }
  return s;
}

std::uint64_t OptimiseFileMemory(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t channels, int effort) {
  // Per channel: its codes, the decoded samples, the bit map; per channel
  // that moves, every step's output above the finest (1/3 of a plane of
  // doubles) and the two finest steps' vertical pass (5/4 of one); shared:
  // the synthesis' scratch, which then holds the analysis of what the
  // decode misses, the analysis' own scratch, the decoded bytes; and the
  // file twice.
  const OptimiseSettings s = EffortSettings(effort);
  const std::uint32_t moving = s.channels == 0 ? channels : std::min(s.channels, channels);
  const std::uint64_t n = std::uint64_t{width} * height;
  return n * (channels * (4 + 8 + 1) + moving * 13 + 16 + 16 + channels + channels * 2) +
         (std::uint64_t{4} << 20);
}

OptimisedFile OptimiseFile(std::span<const std::uint8_t> pixels,
                           std::span<const std::uint8_t> file, int effort,
                           const FileTarget& target) {
  OptimisedFile result;
  result.bytes.assign(file.begin(), file.end());
  SpanStream in(file);
  std::array<std::uint8_t, kWaveHeaderSize> head{};
  in.ReadExactly(head);
  const WaveHeader header = ParseWaveHeader(head);
  if (header.pixelType != kPixelTypeGrey && header.pixelType != kPixelTypeColour)
    throw std::invalid_argument("OptimiseFile: not an image of pixel type 8 or 24");
  const std::uint32_t channels = header.pixelType == kPixelTypeColour ? 3 : 1;
  const std::size_t n = std::size_t{header.width} * header.height;
  std::array<std::vector<std::int32_t>, 3> codes;
  std::array<std::vector<double>, 3> scales;
  for (std::uint32_t c = 0; c < channels; ++c) {
    codes[c].resize(n);
    scales[c].resize(std::size_t{header.levels} + 2);
  }
  in.Rewind();
  ReadWaveStream(in, codes[0], codes[1], codes[2], scales[0], scales[1], scales[2]);

  std::vector<ChannelCodes> planes;
  for (std::uint32_t c = 0; c < channels; ++c)
    planes.push_back({codes[c], scales[c], header.valueBits[c]});
  OptimiseSettings settings = EffortSettings(effort);
  settings.lambda = target.lambda;
  const std::uint64_t fixed = kWaveHeaderSize + std::uint64_t{channels} * (header.levels + 2) * 8;
  if (target.maxBytes) {
    if (*target.maxBytes <= fixed) return result;
    settings.maxStreamBytes = *target.maxBytes - fixed;
    // The moves through the decoder's synthesis buy more error per bit than
    // the quantiser the slope was found for (measured at 1 bpp: the slope
    // that ends at the size is 0.5 to 0.75 of it): start below it, steer.
    // One sweep starts higher: it gains most at the largest lambda that
    // still spends the bytes, and what it leaves over is spent again on the
    // finest groups.
    settings.lambda = target.lambda * settings.sizeSlopeFactor;
  } else {
    settings.steer = false;
  }
  settings.maxSquaredError = target.maxSquaredError;
  if (settings.sweeps == 0) return result;
  const OptimiseReport report = OptimiseCodes(pixels, header.width, header.height,
                                              header.pixelType, header.levels, planes, settings);
  result.squaredError = report.startSquaredError;
  if (report.moves == 0) return result;

  MemoryStream out;
  WriteWaveStream(out, codes[0], codes[1], codes[2], header.width, header.height,
                  header.pixelType, header.levels, scales[0], scales[1], scales[2],
                  header.valueBits[0], header.valueBits[1], header.valueBits[2]);
  std::vector<std::uint8_t> bytes = out.bytes();
  bool better = false;
  if (target.maxBytes)
    better = bytes.size() <= *target.maxBytes && report.squaredError < report.startSquaredError;
  else if (target.maxSquaredError)
    better = report.squaredError <= *target.maxSquaredError && bytes.size() < file.size();
  else
    better = static_cast<double>(report.squaredError) +
                 target.lambda * 8.0 * static_cast<double>(bytes.size()) <
             static_cast<double>(report.startSquaredError) +
                 target.lambda * 8.0 * static_cast<double>(file.size());
  if (!better) return result;
  result.bytes = std::move(bytes);
  result.squaredError = report.squaredError;
  result.changed = true;
  return result;
}

}  // namespace wave::optimise

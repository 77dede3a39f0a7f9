// wave-bench-optimise ORIGINAL IN.zeq OUT.zeq LAMBDA SWEEPS [FAR [ZERO_REACH [MAX_BYTES [SLACK]]]]
// Runs the decode-aware code optimiser on the codes of IN.zeq (made from the
// picture ORIGINAL) and writes OUT.zeq; prints the time and what it reached.
// OPTIMISE_CHANNELS, OPTIMISE_TWO_STEPS, OPTIMISE_EVERY_MOVE,
// OPTIMISE_FROM_ZERO_SLACK, OPTIMISE_TO_ZERO_SLACK,
// OPTIMISE_ANALYSE_EACH_GROUP, OPTIMISE_REFILL_GROUPS,
// OPTIMISE_REFILL_PASSES, OPTIMISE_ZERO_REACH and OPTIMISE_SLACK in the
// environment set one setting each; OPTIMISE_SLOPE_FACTOR F scales LAMBDA
// by F / 0.75 (LAMBDA given as efforts 1 and 2 start: 3/4 of the slope).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encode/optimise/optimise_codes.hpp"
#include "encode/optimise/optimise_file.hpp"
#include "imageio/image.hpp"
#include "wave/file.hpp"
#include "wave/types.hpp"

// Reads a picture and the coded file made from it, runs the optimiser on the codes and writes them
// out with the header values and scales of the input file. Settings are built in layers, so their
// order matters: an effort preset or a sweep count first, then LAMBDA, then the environment, then
// the remaining arguments. Only the optimiser's call is timed, not the reading or writing.
int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s ORIGINAL IN.zeq OUT.zeq LAMBDA SWEEPS [FAR [ZERO_REACH [MAX_BYTES [SLACK]]]]\n", argv[0]);
    return 2;
  }
  const imageio::Image image = imageio::LoadImage(argv[1], {});
  wave::WaveHeader header;
  wave::ReadWaveHeader(argv[2], header);
  const std::size_t n = std::size_t{header.width} * header.height;
  const int channels = header.pixelType == wave::kPixelTypeColour ? 3 : 1;
  // Three planes are made even for a grey picture, because the file functions take three; the
  // optimiser is given only those that the picture has.
  std::vector<std::vector<std::int32_t>> codes(3, std::vector<std::int32_t>(n));
  std::vector<std::vector<double>> scales(3, std::vector<double>(header.levels + 2));
  wave::ReadWaveFile(argv[2], codes[0], codes[1], codes[2], scales[0], scales[1], scales[2]);
  std::vector<wave::optimise::ChannelCodes> planes;
  for (int c = 0; c < channels; ++c) planes.push_back({codes[c], scales[c], header.valueBits[c]});
  // SWEEPS eN: the settings of effort N.
  wave::optimise::OptimiseSettings settings;
  // The preset replaces the whole settings object, so it must come before every single setting
  // below. For "e2" the number is read after the letter, giving effort 2.
  if (argv[5][0] == 'e') {
    settings = wave::optimise::EffortSettings(std::atoi(argv[5] + 1));
  } else {
    settings.sweeps = std::atoi(argv[5]);
  }
  settings.lambda = std::atof(argv[4]);
  if (const char* c = std::getenv("OPTIMISE_CHANNELS")) settings.channels = std::atoi(c);
  if (const char* c = std::getenv("OPTIMISE_REFILL_GROUPS")) settings.refillGroups = std::atoi(c);
  if (const char* c = std::getenv("OPTIMISE_REFILL_PASSES")) settings.refillPasses = std::atoi(c);
  if (const char* c = std::getenv("OPTIMISE_ZERO_REACH")) settings.zeroReach = std::atof(c);
  if (const char* c = std::getenv("OPTIMISE_SLACK")) settings.slack = std::atof(c);
  // This scales the LAMBDA set above, so it has to come after it: a factor of 0.75 changes nothing
  // and 1.5 doubles it.
  if (const char* c = std::getenv("OPTIMISE_SLOPE_FACTOR")) settings.lambda *= std::atof(c) / 0.75;
  if (const char* c = std::getenv("OPTIMISE_TWO_STEPS")) settings.twoSteps = std::atoi(c) != 0;
  if (const char* c = std::getenv("OPTIMISE_EVERY_MOVE")) settings.everyMove = std::atoi(c) != 0;
  if (const char* c = std::getenv("OPTIMISE_FROM_ZERO_SLACK")) settings.fromZeroSlack = std::atof(c);
  if (const char* c = std::getenv("OPTIMISE_TO_ZERO_SLACK")) settings.toZeroSlack = std::atof(c);
  if (const char* c = std::getenv("OPTIMISE_ANALYSE_EACH_GROUP")) settings.analyseEachGroup = std::atoi(c) != 0;
  const bool effort = argv[5][0] == 'e';
  // With a numeric SWEEPS the arguments override the environment's values; with an effort they are
  // ignored, except MAX_BYTES, which applies either way.
  if (argc > 6 && !effort) settings.farMoves = std::atoi(argv[6]) != 0;
  if (argc > 7 && !effort) settings.zeroReach = std::atof(argv[7]);
  // The part of the file that the optimiser cannot shrink: a header of 36 bytes and levels + 2
  // scales of 8 bytes per channel. A colour file with 5 levels has 36 + 3 * 7 * 8 = 204.
  const std::uint64_t fixed = 36 + std::uint64_t(channels) * (header.levels + 2) * 8;
  // MAX_BYTES is meant for the whole file, so the fixed part comes off: 100000 leaves 99796 for
  // the streams in that example.
  if (argc > 8) settings.maxStreamBytes = std::strtoull(argv[8], nullptr, 10) - fixed;
  if (argc > 10 && !effort) settings.steer = std::atoi(argv[10]) != 0;
  if (argc > 9 && !effort) settings.slack = std::atof(argv[9]);
  const auto start = std::chrono::steady_clock::now();
  const auto report = wave::optimise::OptimiseCodes(image.samples, header.width, header.height,
                                                    header.pixelType, header.levels, planes,
                                                    settings);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  wave::WriteWaveFile(argv[3], codes[0], codes[1], codes[2], header.width, header.height,
                      header.pixelType, header.levels, scales[0], scales[1], scales[2],
                      header.valueBits[0], header.valueBits[1], header.valueBits[2]);
  const double samples = double(n) * channels;
  // The argument is a summed squared error over all channels, hence the division by the sample
  // count. An error of 1 per sample gives 48.13 dB, and a sum of 0 gives infinity.
  auto psnr = [&](std::uint64_t e) { return 10 * std::log10(255.0 * 255.0 * samples / double(e)); };
  std::printf("%.2f s, sweeps %d, moves %llu, psnr %.3f -> %.3f, bits %llu -> %llu, lambda %.1f\n", seconds,
              report.sweeps, static_cast<unsigned long long>(report.moves),
              psnr(report.startSquaredError), psnr(report.squaredError),
              static_cast<unsigned long long>(report.startBits),
              static_cast<unsigned long long>(report.bits), report.lambda);
  return 0;
}

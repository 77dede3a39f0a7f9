#include "rate/final.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

#include "file/code_writer.hpp"
#include "file/image_writer.hpp"
#include "rate/quantize_run.hpp"
#include "rate/scratch.hpp"
#include "rate/strips.hpp"
#include "rate/workers.hpp"
#include "wave/stream.hpp"
#include "wave/transform.hpp"
#include "wave/types.hpp"

namespace wave::rate {

void FinishedCodes(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                   const QuantiserSettings& settings, const std::vector<double>& scales,
                   unsigned threads, NarrowCodes& codes) {
  std::vector<Scratch> scratches(std::max(1u, threads));
  FinishedCodes(picture, levels, channel, settings, scales, threads, codes, scratches);
}

void FinishedCodes(const Picture& picture, std::uint32_t levels, std::uint32_t channel,
                   const QuantiserSettings& settings, const std::vector<double>& scales,
                   unsigned threads, NarrowCodes& codes, std::vector<Scratch>& scratches) {
  const std::uint32_t w = picture.width, h = picture.height;
  const std::size_t n = picture.PixelCount();
  const double lambda = std::max(0.0, settings.lambda);
  const bool drop = settings.dropIsolated && lambda > 0;
  const std::vector<RunQuantiser> runs = GroupQuantisers(settings, scales);
  codes.bits = settings.bits;
  codes.scales = scales;
  codes.codes.assign(n, 0);
  // Per code, the bits its merging stretches must save for it to go (the
  // drop rule needs the coefficient, which is gone by then).
  std::vector<std::uint8_t> thresholds(drop ? n : 0);
  const std::vector<std::uint32_t> rowGroup = AxisGroups(h, levels);
  const std::vector<Strip> strips = RefinementStrips(h, levels);
  if (scratches.size() < std::max(1u, threads))
    throw std::invalid_argument("FinishedCodes: a scratch for every thread");
  // Every place of the layout belongs to one strip: the threads never
  // write the same code.
  ForEachShare(strips.size(), threads, [&](std::size_t share, std::size_t worker) {
    const Strip& strip = strips[share];
    // The refinement's planes of this worker, before it takes them.
    std::vector<double>& plane = scratches[worker].plane;
    std::vector<std::int32_t>& wide = scratches[worker].trialCodes;
    plane.resize(std::size_t{w} * strip.rows);
    wide.resize(w);
    ChannelRowSamples(picture, channel, strip.first, strip.rows, plane.data());
    wave::ForwardHaar(plane, plane, w, strip.rows, w, strip.rows, levels);
    ForEachStripStepStretch(
        w, h, levels, strip,
        [&](std::uint32_t step, std::uint32_t y, std::uint32_t at, std::uint32_t begin,
            std::uint32_t end) {
          // The whole plane's group of these places, and its quantiser.
          const std::uint32_t g = std::min(rowGroup[at], step);
          const double* x = plane.data() + std::size_t{y} * w + begin;
          const std::size_t count = end - begin;
          QuantizeRun(x, count, runs[g], wide.data());
          const std::size_t to = std::size_t{at} * w + begin;
          for (std::size_t i = 0; i < count; ++i) {
            codes.codes[to + i] = static_cast<std::int16_t>(wide[i]);
            if (drop && wide[i] != 0) {
              const double e = x[i] - wide[i] * runs[g].factor;
              thresholds[to + i] = DropThreshold(x[i] * x[i] - e * e, lambda);
            }
          }
        });
  });
  if (!drop) return;
  DropIsolatedCodes(codes.codes.data(), w, h, levels, settings.bits,
                    [&](std::size_t at, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint64_t saved) { return saved >= thresholds[at]; });
}

namespace {

// The file's bytes as the writer gives them, into a vector that grows by
// what it is told comes next rather than by doubling (the whole file, not
// twice it, and no copy at the end).
class FileBytes final : public wave::ByteStream {
 public:
  void ReadExactly(std::span<std::uint8_t>) override {
    throw std::logic_error("FileBytes: the writer does not read");
  }
  void WriteExactly(std::span<const std::uint8_t> data) override {
    if (position_ + data.size() > bytes_.size()) {
      if (position_ + data.size() > bytes_.capacity()) bytes_.reserve(position_ + data.size());
      bytes_.resize(position_ + data.size());
    }
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += data.size();
  }
  void Rewind() override { position_ = 0; }
  // Room for `more` bytes past the end.
  void Expect(std::uint64_t more) { bytes_.reserve(bytes_.size() + more); }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::vector<std::uint8_t> FinishedFile(const Picture& picture, const FinishChoices& choices,
                                       unsigned threads) {
  const std::uint32_t w = picture.width, h = picture.height, levels = choices.levels;
  const std::uint64_t n = picture.PixelCount();
  const bool grey = picture.channels == 1;
  file::CodedImage image{};
  image.width = w;
  image.height = h;
  image.pixelType = grey ? wave::kPixelTypeGrey : wave::kPixelTypeColour;
  image.levels = levels;
  for (std::uint32_t c = 0; c < picture.channels; ++c) {
    image.scales[c] = choices.scales[c];
    image.bits[c] = choices.settings[c].bits;
  }
  // A grey file stores 0 as the widths of the two channels it lacks.
  const std::vector<Strip> strips = RefinementStrips(h, levels);
  std::vector<Scratch> scratches(std::max(1u, threads));
  NarrowCodes codes;
  std::vector<std::uint8_t> symbols, values;
  FileBytes bytes;
  const file::ChannelSource source = [&](int channel) {
    const auto c = static_cast<std::uint32_t>(channel);
    // The channel before this one is written: its streams go.
    symbols = {};
    values = {};
    FinishedCodes(picture, levels, c, choices.settings[c], choices.scales[c], threads, codes,
                  scratches);
    if (choices.refineRounds > 0)
      ForEachShare(strips.size(), threads, [&](std::size_t share, std::size_t worker) {
        RefineStrip(picture, levels, c, codes, strips[share], choices.refineRounds,
                    scratches[worker]);
      });
    // The strip planes go before the streams come.
    for (Scratch& scratch : scratches) scratch = Scratch{};
    const file::CodeCounts counts = file::CountCodes(codes.codes.data(), n, codes.bits);
    // The header and scale tables come with the first channel.
    bytes.Expect((channel == 0 ? wave::kWaveHeaderSize + 8 * std::uint64_t{picture.channels} *
                                                           (levels + 2)
                               : 0) +
                 (counts.symbols + 3) / 4 + (counts.values * codes.bits + 7) / 8);
    symbols.resize(std::max<std::uint64_t>(1, counts.symbols));
    values.resize(std::max<std::uint64_t>(1, counts.values));
    file::CodeWriter writer(n, codes.bits, symbols, 0, values, 0, "Encode");
    writer.Put(codes.codes.data(), static_cast<std::size_t>(n));
    writer.Finish();
    codes.codes = {};
    return file::CodedChannel{symbols, writer.symbolCount(), values, writer.valueCount()};
  };
  file::WriteCodedWaveStream(bytes, image, source, "Encode");
  return bytes.Take();
}

}  // namespace wave::rate

// Rate control: the search over the choices the file format leaves to an
// encoder (levels, a value width per channel, and the quantiser's trade of
// squared error against bits) for a file size, a PSNR, or a quality knob.
//
// One slope mu (squared error of the decoded samples, RGB for colour, that
// one bit of file is worth) ties every choice together: each channel's
// quantiser trades at mu divided by the weight of its errors in RGB, each
// channel takes the value width that is cheapest at that slope, and the
// targets are reached by moving mu.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rate/analysis.hpp"
#include "rate/measure.hpp"
#include "wave/encode.hpp"
#include "wave/errors.hpp"

namespace wave::rate {

// Choices the caller fixes; the search makes the rest.
struct Constraints {
  std::optional<std::uint32_t> levels;
  std::vector<std::int32_t> bits;  // empty, or one per channel
  // Bytes the search may take, 0 for no bound: a search that needs more
  // (SearchMemory) is refused with MemoryError before it starts.
  std::uint64_t memoryLimit = 0;
  // Threads of the search, 0 for UsableCores(); the file is the same for
  // every count.
  std::uint32_t threads = 0;
  // Decode the file made, for Result::psnr and Result::squaredError.
  bool decode = true;
  // Told the share of the search done, 0..1, now and then, on the caller's
  // thread.
  std::function<void(double)> progress;
};

struct Result {
  std::vector<std::uint8_t> file;  // the bytes of the .zeq file
  double psnr = 0;                 // of the file's decode against the picture, dB
  double squaredError = 0;         // of that decode's 8-bit samples, summed
  double slope = 0;                // the mu it was made at
  std::uint32_t levels = 0;        // the choices it was made with
  std::vector<std::int32_t> bits;  // per channel
};

// The file of at most `bytes` bytes with the least error the search finds;
// when even the finest choices give a smaller file, that file. Throws
// TargetError when no file is that small.
Result EncodeToSize(const Picture& picture, std::uint64_t bytes, const Constraints& constraints);

// The smallest file the search finds whose decode reaches `psnr` dB (RGB
// PSNR for colour). Throws TargetError when the finest choices fall short.
Result EncodeToPsnr(const Picture& picture, double psnr, const Constraints& constraints);

// Quality 0..100: the slope mu that it names, then the best choices at it.
Result EncodeAtQuality(const Picture& picture, double quality, const Constraints& constraints);

// The slope that quality 0..100 names: 100 the finest, 0 the coarsest.
double SlopeForQuality(double quality);

// The level counts the search tries for a picture of this size (or the
// constraint's), best guess first.
std::vector<std::uint32_t> LevelCandidates(std::uint32_t width, std::uint32_t height,
                                           const Constraints& constraints);

// A target that no file of this picture reaches; what() says how near the
// encoder comes.
using TargetError = wave::TargetError;

// What a search is for: its peak memory depends on it.
enum class SearchKind { Quality, Size, Psnr };

// About the most memory a search of this kind over this picture takes with
// `sideBySide` level counts held at once (the search holds one; 2 says
// what two would take) on `threads` threads (0: UsableCores()): the
// picture as bytes and for each count its compact coefficients and the
// codes of the file, and for each thread the planes of a strip (measured
// on 12- and 50-megapixel pictures, with a little to spare).
std::uint64_t SearchMemory(const Picture& picture, std::uint32_t sideBySide,
                           std::uint32_t threads = 0, SearchKind kind = SearchKind::Psnr);

// A search that would need more memory than the constraints allow, even
// with one level count at a time.
class MemoryError : public OutOfMemoryError {
 public:
  MemoryError(const std::string& what, std::uint64_t needed)
      : OutOfMemoryError(what), needed_(needed) {}
  std::uint64_t Needed() const { return needed_; }

 private:
  std::uint64_t needed_;
};

// The building blocks, for tests and for the benchmark's figures: the codes
// at one slope and widths (refined by RefineCodes unless `refine` is off,
// which leaves the size as it is), and the size of their file.
Encoded BuildAtSlope(const Analysis& analysis, const std::vector<std::int32_t>& bits,
                     double slope, bool refine = true);
std::uint64_t EncodedBytes(const Encoded& encoded, Scratch& scratch);

}  // namespace wave::rate

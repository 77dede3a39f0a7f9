// waveview and waveview-lite: the same program, built twice. WAVEVIEW_LITE
// selects the lite flavour, which links only the decoding half.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "program.hpp"
#include "wave/decode.hpp"


namespace {

using namespace viewer;

constexpr wave::Flavour kFlavour = WAVEVIEW_LITE ? wave::Flavour::Lite : wave::Flavour::Full;


ModuleInfo ProgramModule() {
  return {platform::ProgramFileName(), platform::ProgramModuleBase()};
}

// Where memory last ran out: recorded by the new-handler, read by the report.
std::array<std::uintptr_t, 64> outOfMemoryFrames;
std::size_t outOfMemoryFrameCount = 0;

// Runs where operator new failed; allocates nothing. The allocator's own
// frames are left out: the failure is where it was called from.
void OnOutOfMemory() {
  std::array<std::uintptr_t, 64> frames;
  const std::size_t n = platform::CaptureStack(0, frames.data(), frames.size());
  std::size_t first = 0;
  while (first < n && !platform::InProgramModule(frames[first])) ++first;
  if (first == n) first = 0;
  outOfMemoryFrameCount = std::min(n - first, outOfMemoryFrames.size());
  std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(first), outOfMemoryFrameCount,
              outOfMemoryFrames.begin());
  throw std::bad_alloc();
}

std::vector<std::uintptr_t> FallbackFramesOfFailure() {
  if (outOfMemoryFrameCount > 0)
    return {outOfMemoryFrames.begin(),
            outOfMemoryFrames.begin() + static_cast<std::ptrdiff_t>(outOfMemoryFrameCount)};
  std::array<std::uintptr_t, 64> frames;
  const std::size_t n = platform::CaptureStack(0, frames.data(), frames.size());
  return {frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n)};
}

Trap TrapOf(platform::FloatingPointTrap trap) {
  switch (trap) {
    case platform::FloatingPointTrap::InvalidOperation: return Trap::InvalidOperation;
    case platform::FloatingPointTrap::DivisionByZero: return Trap::DivisionByZero;
    case platform::FloatingPointTrap::Overflow: return Trap::Overflow;
    case platform::FloatingPointTrap::IntegerDivisionByZero: break;
  }
  return Trap::IntegerDivisionByZero;
}

// A trap is caught nowhere: it ends the program through the report.
[[noreturn]] void OnTrap(platform::FloatingPointTrap trap, const std::uintptr_t* frames,
                         std::size_t count) {
  const Failure failure = FailureFromTrap(TrapOf(trap), kFlavour, {frames, frames + count});
  std::_Exit(ShowReport(platform::NativePlatform(), kFlavour, failure, ProgramModule()));
}

void DecodeStartupImage(wave::PixelBuffer& pixels, wave::WaveHeader& header) {
  wave::DecodeOptions options;
  options.flavour = kFlavour;
  wave::DecodeImage(pixels, header, kImageFileName, true, options);
}

}  // namespace

int main() {
  platform::EnableFloatingPointTraps(OnTrap);
  std::set_new_handler(OnOutOfMemory);
  return RunProgram(platform::NativePlatform(), kFlavour, DecodeStartupImage, ProgramModule(),
                    FallbackFramesOfFailure);
}

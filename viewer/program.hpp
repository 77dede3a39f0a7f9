// A viewer program from start to exit: the viewer, and the top-level
// report of whatever failure ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "report.hpp"
#include "viewer.hpp"

namespace viewer {

// Frames to report for a failure that did not record its own (the stack
// where memory last ran out, or the catching frame).
using FallbackFrames = std::function<std::vector<std::uintptr_t>()>;

// Runs the viewer; an exception out of it ends in the flavour's report.
// Returns the exit code: 0, 6, or 217 (waveview) / 1 (waveview-lite).
int RunProgram(platform::Platform& platform, wave::Flavour flavour, const DecodeStep& decode,
               const ModuleInfo& module, const FallbackFrames& fallbackFrames);

}  // namespace viewer

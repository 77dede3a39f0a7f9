/*
 * Runs the viewer and turns any exception that leaves it into a report box, whose exit code
 * becomes the program's.
 */
#include "program.hpp"

namespace viewer {

int RunProgram(platform::Platform& platform, wave::Flavour flavour, const DecodeStep& decode,
               const ModuleInfo& module, const FallbackFrames& fallbackFrames) {
  try {
    return RunViewer(platform, decode);
  } catch (...) {
    const Failure failure =
        FailureFromException(std::current_exception(), flavour, fallbackFrames());
    return ShowReport(platform, flavour, failure, module);
  }
}

}  // namespace viewer

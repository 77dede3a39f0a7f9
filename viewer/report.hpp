// The top-level error report: what either program shows when a failure ends
// it (an exception out of start-up, or a floating-point trap).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "wave/types.hpp"

namespace viewer {

inline constexpr int kExitFailureFull = 217;
inline constexpr int kExitFailureLite = 1;

// What ended the program, in the flavour's wording.
struct Failure {
  std::string className;  // "EInOutError", "EOutOfMemory", "EInvalidOp", ...
  std::string message;    // "File not found" / "Datei nicht gefunden", ...
  // The address where the failure was raised, then the calling frames'
  // return addresses, innermost first.
  std::vector<std::uintptr_t> frames;
};

enum class Trap { InvalidOperation, DivisionByZero, Overflow, IntegerDivisionByZero };

// The failure that a caught exception stands for. wave::Error carries the
// frames where it was raised; other exceptions take fallbackFrames.
Failure FailureFromException(const std::exception_ptr& error, wave::Flavour flavour,
                             std::vector<std::uintptr_t> fallbackFrames);

Failure FailureFromTrap(Trap trap, wave::Flavour flavour, std::vector<std::uintptr_t> frames);

// waveview's text: "An unhandled exception occurred at 0x" + address + " :",
// the message, one "  0x" line per frame, an empty line. Addresses have at
// least eight upper-case hexadecimal digits.
std::string FullReportText(const Failure& failure);

// waveview-lite's text: "Exception %s im Modul %s bei %p." LF "%s%s".
std::string LiteReportText(const Failure& failure, const std::string& programFileName,
                           std::uintptr_t moduleOffset);

// Where the program module lies, for the lite report's offset.
struct ModuleInfo {
  std::string programFileName;  // without its directory
  std::uintptr_t base = 0;      // load address of the program module
};

// Shows the flavour's report box and returns the flavour's exit code.
int ShowReport(platform::Platform& platform, wave::Flavour flavour, const Failure& failure,
               const ModuleInfo& module);

}  // namespace viewer

/*
 * Turns the failure that ends a program into a message box and an exit code. An exception or a
 * trap is first reduced to a Failure: class name, message in the flavour's language, and frames.
 * ShowReport then formats it, with a full address list for one flavour and a single module offset
 * for Lite.
 */
#include "report.hpp"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "wave/errors.hpp"

namespace viewer {

namespace {

using wave::Flavour;

struct TrapText {
  const char* english;
  const char* className;
  const char* german;
};

TrapText TextOf(Trap trap) {
  switch (trap) {
    case Trap::InvalidOperation:
      return {"Invalid floating point operation", "EInvalidOp",
              "Fehler bei Flie\xC3\x9Fkommaoperation"};
    case Trap::DivisionByZero:
      return {"Division by zero", "EZeroDivide", "Flie\xC3\x9Fkommadivision durch Null"};
    case Trap::Overflow:
      // The German literal is split because the b after \x9C would otherwise be read as another
      // hex digit.
      return {"Floating point overflow", "EOverflow",
              "\xC3\x9C" "berlauf bei Flie\xC3\x9Fkommaoperation"};
    case Trap::IntegerDivisionByZero:
      break;
  }
  // Integer division leaves the switch to end here, so a value outside the enum also gets a text.
  return {"Division by zero", "EDivByZero", "Division durch Null"};
}

// Pads to eight digits without cutting longer values: 0x401000 gives 00401000.
std::string Hex8(std::uintptr_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08" PRIXPTR, value);
  return buf;
}

Failure OutOfMemory(Flavour flavour, std::vector<std::uintptr_t> frames) {
  return {"EOutOfMemory", flavour == Flavour::Lite ? "Speicher reicht nicht aus" : "Out of memory",
          std::move(frames)};
}

}  // namespace

// Rethrows the exception so that the catch clauses sort it by type, from the most specific to the
// catch-all. The pointer must not be null.
Failure FailureFromException(const std::exception_ptr& error, Flavour flavour,
                             std::vector<std::uintptr_t> fallbackFrames) {
  try {
    std::rethrow_exception(error);
  } catch (const wave::Error& e) {
    std::vector<std::uintptr_t> frames(e.Frames().begin(), e.Frames().end());
    // An error's own frames win; the fallback is used only when it recorded none.
    if (frames.empty()) frames = std::move(fallbackFrames);
    // Tested before the general case so that the message follows the flavour instead of what().
    if (dynamic_cast<const wave::OutOfMemoryError*>(&e)) return OutOfMemory(flavour, frames);
    if (const auto* io = dynamic_cast<const wave::IoError*>(&e))
      return {e.ClassName(), wave::IoErrorMessage(io->code(), flavour), std::move(frames)};
    return {e.ClassName(), e.what(), std::move(frames)};
  } catch (const std::bad_alloc&) {
    return OutOfMemory(flavour, std::move(fallbackFrames));
  } catch (const std::exception& e) {
    return {"Exception", e.what(), std::move(fallbackFrames)};
  } catch (...) {
    return {"Exception", flavour == Flavour::Lite ? "Unbekannter Fehler" : "Unknown error",
            std::move(fallbackFrames)};
  }
}

Failure FailureFromTrap(Trap trap, Flavour flavour, std::vector<std::uintptr_t> frames) {
  const TrapText t = TextOf(trap);
  return {t.className, flavour == Flavour::Lite ? t.german : t.english, std::move(frames)};
}

std::string FullReportText(const Failure& failure) {
  // The first frame is where the failure was raised; without frames the address is 0.
  const std::uintptr_t at = failure.frames.empty() ? 0 : failure.frames.front();
  std::string text = "An unhandled exception occurred at 0x" + Hex8(at) + " :\n";
  text += failure.message + "\n";
  for (std::uintptr_t frame : failure.frames) text += "  0x" + Hex8(frame) + "\n";
  text += "\n";
  return text;
}

std::string LiteReportText(const Failure& failure, const std::string& programFileName,
                           std::uintptr_t moduleOffset) {
  std::string text = "Exception " + failure.className + " im Modul " + programFileName +
                     " bei " + Hex8(moduleOffset) + ".\n" + failure.message;
  // Ends the text with exactly one added full stop unless the message has its own; an empty
  // message leaves a lone full stop.
  if (failure.message.empty() || failure.message.back() != '.') text += ".";
  return text;
}

int ShowReport(platform::Platform& platform, Flavour flavour, const Failure& failure,
               const ModuleInfo& module) {
  using namespace platform;
  if (flavour == Flavour::Lite) {
    const std::uintptr_t at = failure.frames.empty() ? 0 : failure.frames.front();
    // An address of 0x401234 with base 0x400000 gives 0x1234. One below the base gives 0, where
    // the unsigned subtraction would wrap.
    const std::uintptr_t offset = at >= module.base ? at - module.base : 0;
    platform.MessageBoxA(nullptr, LiteReportText(failure, module.programFileName, offset).c_str(),
                         "Anwendungsfehler", kMbOk | kMbIconError | kMbTaskModal);
    return kExitFailureLite;
  }
  platform.MessageBoxA(nullptr, FullReportText(failure).c_str(), "Error", kMbOk);
  return kExitFailureFull;
}

}  // namespace viewer

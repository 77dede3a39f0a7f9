// viewer_trap_probe FLAVOUR OPERATION: turns the programs' floating-point
// traps on as they do, then runs one failing operation, so that the trap
// path (signal or structured exception, frames, report, exit code) can be
// checked end to end. The report box goes to a headless window layer and
// its text to stderr.
//
//   FLAVOUR    full | lite
//   OPERATION  zero | invalid | overflow          (SSE doubles)
//              x87-zero | x87-invalid | x87-overflow (extended precision)
//              none                               (no trap: exit 0)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/headless/headless_platform.hpp"
#include "platform/process.hpp"
#include "report.hpp"

namespace {

using namespace viewer;

wave::Flavour flavour = wave::Flavour::Full;

[[noreturn]] void OnTrap(platform::FloatingPointTrap trap, const std::uintptr_t* frames,
                         std::size_t count) {
  Trap t = Trap::IntegerDivisionByZero;
  switch (trap) {
    case platform::FloatingPointTrap::InvalidOperation: t = Trap::InvalidOperation; break;
    case platform::FloatingPointTrap::DivisionByZero: t = Trap::DivisionByZero; break;
    case platform::FloatingPointTrap::Overflow: t = Trap::Overflow; break;
    case platform::FloatingPointTrap::IntegerDivisionByZero: break;
  }
  platform::HeadlessPlatform box;
  const int code = ShowReport(box, flavour, FailureFromTrap(t, flavour, {frames, frames + count}),
                              {platform::ProgramFileName(), platform::ProgramModuleBase()});
  for (const std::string& call : box.Calls()) std::fprintf(stderr, "%s\n", call.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

volatile double zero = 0.0, one = 1.0, big = 1e308;
volatile long double zeroX = 0.0L, oneX = 1.0L, bigX = 1e4000L;
volatile double sinkD;
volatile long double sinkX;

__attribute__((noinline)) void Run(const std::string& op) {
  if (op == "zero") sinkD = one / zero;
  else if (op == "invalid") sinkD = zero / zero;
  else if (op == "overflow") sinkD = big * 10.0;
  else if (op == "x87-zero") sinkX = oneX / zeroX;
  else if (op == "x87-invalid") sinkX = zeroX / zeroX;
  else if (op == "x87-overflow") sinkD = static_cast<double>(bigX);  // too large for a double
  // The x87 unit reports a failed operation at its next waiting instruction.
  __asm__ volatile("fwait");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: viewer_trap_probe full|lite OPERATION\n");
    return 64;
  }
  flavour = std::strcmp(argv[1], "lite") == 0 ? wave::Flavour::Lite : wave::Flavour::Full;
  platform::EnableFloatingPointTraps(OnTrap);
  Run(argv[2]);
  std::printf("no trap\n");
  return 0;
}

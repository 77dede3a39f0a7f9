#include <dlfcn.h>
#include <execinfo.h>
#include <fenv.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"

namespace viewer::platform {

namespace {

constexpr int kMaxFrames = 64;
TrapHandler trapHandler = nullptr;

FloatingPointTrap TrapOf(int code) {
  switch (code) {
    case FPE_FLTDIV: return FloatingPointTrap::DivisionByZero;
    case FPE_FLTOVF: return FloatingPointTrap::Overflow;
    case FPE_INTDIV:
    case FPE_INTOVF: return FloatingPointTrap::IntegerDivisionByZero;
    default: return FloatingPointTrap::InvalidOperation;
  }
}

std::uintptr_t FaultingInstruction(void* context, [[maybe_unused]] const siginfo_t* info) {
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return reinterpret_cast<std::uintptr_t>(info->si_addr);
#endif
}

// The trap is synchronous: it fires on an instruction of our own numeric
// code, never inside the C library, so the report may run from here. The
// kernel hands the handler a fresh floating-point state, all masked.
void OnFloatingPointSignal(int, siginfo_t* info, void* context) {
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  std::uintptr_t frames[kMaxFrames];
  std::size_t count = 0;
  const std::uintptr_t pc = FaultingInstruction(context, info);
  frames[count++] = pc;
  void* raw[kMaxFrames];
  const int n = backtrace(raw, kMaxFrames);
  // The walk passes through this handler and the signal trampoline before it
  // reaches the failing frame; keep what lies beyond it.
  int from = n;
  for (int i = 0; i < n; ++i)
    if (reinterpret_cast<std::uintptr_t>(raw[i]) == pc) {
      from = i + 1;
      break;
    }
  for (int i = from; i < n && count < kMaxFrames; ++i)
    frames[count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
  trapHandler(TrapOf(info->si_code), frames, count);
  _exit(1);
}

}  // namespace

std::string ProgramFileName() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "unknown";
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

std::uintptr_t ProgramModuleBase() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ProgramModuleBase), &info) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

bool InProgramModule(std::uintptr_t address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return false;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase) == ProgramModuleBase();
}

__attribute__((noipa)) std::size_t CaptureStack(int skip, std::uintptr_t* frames,
                                                   std::size_t capacity) {
  void* raw[kMaxFrames];
  const int n = backtrace(raw, kMaxFrames);
  std::size_t count = 0;
  for (int i = 2 + skip; i < n && count < capacity; ++i)
    frames[count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
  return count;
}

void EnableFloatingPointTraps(TrapHandler handler) {
  trapHandler = handler;
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside the handler
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

}  // namespace viewer::platform

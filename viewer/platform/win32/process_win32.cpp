/*
 * Turns floating-point and integer-division faults into one call of the registered trap handler,
 * and offers stack walks and facts about the program module on Windows. EnableFloatingPointTraps
 * stores the handler, installs OnException and then unmasks the hardware exceptions. When a fault
 * fires, OnException classifies it with TrapOf, masks the traps again, walks the stack from the
 * faulting context and hands over the result, ending the process if the handler comes back.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/process.hpp"

namespace viewer::platform {

namespace {

constexpr std::size_t kMaxFrames = 64;
TrapHandler trapHandler = nullptr;

// x87 control word: IM bit 0, ZM bit 2, OM bit 3. MXCSR: IM bit 7, ZM bit 9,
// OM bit 10, flags in bits 0-5.
constexpr std::uint16_t kX87Unmask = 0x0001 | 0x0004 | 0x0008;
constexpr std::uint32_t kSseUnmask = (1u << 7) | (1u << 9) | (1u << 10);

// fnclex comes first because an x87 exception still pending would fire once its mask is lifted.
// MXCSR flags are sticky, so they are cleared too: TrapOf later reads them to tell which exception
// fired. From the usual 0x1F80, clearing 0x680 leaves 0x1900.
void UnmaskTraps() {
  std::uint16_t cw;
  __asm__ volatile("fnclex\n\tfnstcw %0" : "=m"(cw));
  cw = static_cast<std::uint16_t>(cw & ~kX87Unmask);
  __asm__ volatile("fldcw %0" : : "m"(cw));
  std::uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr = (mxcsr & ~kSseUnmask) & ~0x3Fu;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

// Runs before the report, so that floating-point work in the trap handler cannot trap again.
void MaskAllTraps() {
  __asm__ volatile("fninit");
  std::uint32_t mxcsr = 0x1F80;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

// Leaves trap unset when it returns false. A stack check counts as an invalid operation because
// the x87 signals both through the same exception.
bool TrapOf(const EXCEPTION_POINTERS* e, FloatingPointTrap& trap) {
  switch (e->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_STACK_CHECK: trap = FloatingPointTrap::InvalidOperation; return true;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: trap = FloatingPointTrap::DivisionByZero; return true;
    case EXCEPTION_FLT_OVERFLOW: trap = FloatingPointTrap::Overflow; return true;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: trap = FloatingPointTrap::IntegerDivisionByZero; return true;
    case STATUS_FLOAT_MULTIPLE_TRAPS:
    case STATUS_FLOAT_MULTIPLE_FAULTS: {
      // SSE: the flags of MXCSR say which.
      const DWORD flags = e->ContextRecord->MxCsr;
      trap = (flags & 0x01)   ? FloatingPointTrap::InvalidOperation
             : (flags & 0x04) ? FloatingPointTrap::DivisionByZero
                              : FloatingPointTrap::Overflow;
      return true;
    }
    default: return false;
  }
}

// The failing instruction, then the return address of each calling frame,
// unwound from the context of the exception.
std::size_t WalkFrames(CONTEXT context, std::uintptr_t* frames) {
  // The context is a by-value copy, so unwinding it leaves the exception's own record intact. A
  // zero Rip marks the end of the stack, and the loop bound keeps the walk within the caller's
  // kMaxFrames entries.
  std::size_t count = 0;
  frames[count++] = context.Rip;
  while (count < kMaxFrames) {
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function == nullptr) {  // a leaf function: the return address is on top
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += 8;
    } else {
      PVOID handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context,
                       &handlerData, &establisher, nullptr);
    }
    if (context.Rip == 0) break;
    frames[count++] = context.Rip;
  }
  return count;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* e) {
  FloatingPointTrap trap;
  if (!TrapOf(e, trap)) return EXCEPTION_CONTINUE_SEARCH;  // C++ exceptions among them
  MaskAllTraps();
  std::uintptr_t frames[kMaxFrames];
  const std::size_t count = WalkFrames(*e->ContextRecord, frames);
  trapHandler(trap, frames, count);
  ::ExitProcess(1);
}

}  // namespace

std::string ProgramFileName() {
  char path[MAX_PATH + 1] = {};
  // The buffer is zeroed and one longer than the size passed, so even a truncated path ends in a
  // zero.
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0) return "unknown";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

std::uintptr_t ProgramModuleBase() {
  return reinterpret_cast<std::uintptr_t>(::GetModuleHandleA(nullptr));
}

bool InProgramModule(std::uintptr_t address) {
  HMODULE module = nullptr;
  // The flags make the call read the pointer as an address, not a name, and take no reference that
  // would need releasing.
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(address), &module))
    return false;
  return module == ::GetModuleHandleA(nullptr);
}

__attribute__((noipa)) std::size_t CaptureStack(int skip, std::uintptr_t* frames,
                                                std::size_t capacity) {
  void* raw[kMaxFrames];
  // Skips this function and its caller, then `skip` more; noipa keeps this frame from being
  // inlined away, which would shift the count.
  const USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(2 + skip), kMaxFrames, raw, nullptr);
  std::size_t count = 0;
  for (USHORT i = 0; i < n && count < capacity; ++i)
    frames[count++] = reinterpret_cast<std::uintptr_t>(raw[i]);
  return count;
}

void EnableFloatingPointTraps(TrapHandler handler) {
  // The handler must be in place before UnmaskTraps, since a trap may fire straight after. Both
  // control registers belong to the thread, so only the calling thread is unmasked here.
  trapHandler = handler;
  ::AddVectoredExceptionHandler(1, OnException);
  UnmaskTraps();
}

}  // namespace viewer::platform

// What the programs need of the process besides windows: the program
// module's name and place, stack walks, floating-point traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace viewer::platform {

// The program file's name without its directory ("waveview-lite.exe").
std::string ProgramFileName();

// The load address of the program module, and whether an address lies in it.
std::uintptr_t ProgramModuleBase();
bool InProgramModule(std::uintptr_t address);

// Stores the return addresses of the caller's callers, innermost first (the
// caller's own frame and `skip` more are left out), at most capacity of
// them; returns how many. Allocates nothing: safe when memory has run out.
std::size_t CaptureStack(int skip, std::uintptr_t* frames, std::size_t capacity);

enum class FloatingPointTrap { InvalidOperation, DivisionByZero, Overflow, IntegerDivisionByZero };

// Called once, on the failing thread, when a trap fires; frames[0] is the
// address of the failing instruction, then the calling frames. Must not
// return.
using TrapHandler = void (*)(FloatingPointTrap trap, const std::uintptr_t* frames,
                             std::size_t count);

// Unmasks the invalid-operation, division-by-zero and overflow exceptions of
// the x87 unit and of SSE (the others stay masked) and routes every trap to
// handler: SIGFPE on POSIX, a first-chance exception handler on Windows.
void EnableFloatingPointTraps(TrapHandler handler);

}  // namespace viewer::platform

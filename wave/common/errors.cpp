#include "wave/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <iterator>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__GLIBC__)
#include <execinfo.h>
#endif

// The frame walk relies on these functions being real calls: no inlining,
// cloning or other interprocedural change (clang knows only noinline).
#if defined(__clang__)
#define WAVE_NO_INTERPROCEDURAL __attribute__((noinline))
#else
#define WAVE_NO_INTERPROCEDURAL __attribute__((noipa))
#endif

namespace wave {

namespace {

struct IoText {
  int code;
  const char* english;  // waveview
  const char* german;   // waveview-lite; null: "I/O-Fehler %d"
};

// One table for both programs' wordings of the I/O error codes.
constexpr IoText kIoTexts[] = {
    {io::kFileNotFound, "File not found", "Datei nicht gefunden"},
    {io::kPathNotFound, "Invalid filename", "Ung\xC3\xBCltiger Dateiname"},
    {io::kTooManyOpenFiles, "Too many open files", "Zu viele Dateien ge\xC3\xB6" "ffnet"},
    {io::kAccessDenied, "Access denied", "Dateizugriff verweigert"},
    {io::kInvalidHandle, "Invalid file handle", nullptr},
    {io::kReadPastEnd, "Read past end of file", "Lesen nach Dateiende (EOF)"},
    {io::kDiskFull, "Disk Full", "Kapazit\xC3\xA4t der Diskette/Festplatte ersch\xC3\xB6pft"},
};

const IoText* FindText(int code) {
  for (const IoText& t : kIoTexts)
    if (t.code == code) return &t;
  return nullptr;
}

}  // namespace

int ReportedIoCode(int code) {
  if (code == io::kSharingViolation) return io::kAccessDenied;
  if (code >= 19 && code <= 31) return code + 131;
  return code;
}

std::string IoErrorMessage(int code, Flavour flavour) {
  char buf[64];
  if (flavour == Flavour::Lite) {
    const IoText* t = FindText(code);
    if (t && t->german) return t->german;
    std::snprintf(buf, sizeof buf, "I/O-Fehler %d", code);
    return buf;
  }
  const int reported = ReportedIoCode(code);
  if (const IoText* t = FindText(reported)) return t->english;
  std::snprintf(buf, sizeof buf, "Unknown Run-Time error : %3.3d", reported);
  return buf;
}

int IoCodeFromHostError(int hostError) {
#if defined(_WIN32)
  return hostError;  // GetLastError() codes are already the file layer's codes.
#else
  switch (hostError) {
    case ENOENT: return io::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return io::kPathNotFound;
    case EMFILE:
    case ENFILE: return io::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return io::kAccessDenied;
    case EBADF: return io::kInvalidHandle;
    case EBUSY:
    case ETXTBSY: return io::kSharingViolation;
    case ENOSPC:
    case EDQUOT: return 112;   // disk full (a short write reports 101)
    case EROFS: return 19;     // write-protected medium
    case ENOMEM: return 8;     // not enough memory
    case EEXIST: return 80;    // file exists
    default: return 31;        // general failure
  }
#endif
}

namespace {
// Placed after a call so that it cannot become a jump: the caller's frame
// stays on the stack and the frame counts below hold.
inline void KeepFrame() { __asm__ volatile("" ::: "memory"); }
}  // namespace

// Captures the stack where the error is being constructed, dropping this
// function, the Error constructor and `skip` more frames, so that the first
// address is the one that raised the failure. Never throws.
WAVE_NO_INTERPROCEDURAL void Error::CaptureFrames(int skip) noexcept {
  void* raw[kMaxFrames + 8];
  int count = 0;
#if defined(_WIN32)
  count = RtlCaptureStackBackTrace(0, static_cast<DWORD>(std::size(raw)), raw, nullptr);
#elif defined(__GLIBC__)
  count = backtrace(raw, static_cast<int>(std::size(raw)));
#endif
  // The walk may begin with frames of its own (a sanitizer's interceptor):
  // find the Error constructor's frame by its return address, then drop it
  // and `skip` more.
  const void* constructor = __builtin_return_address(0);
  int first = count;
  for (int i = 0; i < count; ++i)
    if (raw[i] == constructor) {
      first = i + 1 + skip;
      break;
    }
  for (int i = first; i < count && frameCount_ < kMaxFrames; ++i)
    frames_[frameCount_++] = reinterpret_cast<std::uintptr_t>(raw[i]);
  KeepFrame();
}

WAVE_NO_INTERPROCEDURAL Error::Error(const std::string& message)
    : std::runtime_error(message) {
  CaptureFrames(0);
  KeepFrame();
}

WAVE_NO_INTERPROCEDURAL Error::Error(const char* message) : std::runtime_error(message) {
  CaptureFrames(0);
  KeepFrame();
}

WAVE_NO_INTERPROCEDURAL Error::Error(const std::string& message, int ownFrames)
    : std::runtime_error(message) {
  CaptureFrames(ownFrames);
  KeepFrame();
}

WAVE_NO_INTERPROCEDURAL IoError::IoError(int code)
    : Error(IoErrorMessage(code, Flavour::Full), 1), code_(code) {}

WAVE_NO_INTERPROCEDURAL StreamError::StreamError(Kind kind)
    : Error(kind == Kind::Read ? "Stream-Read-Error" : "Stream-Write-Error", 1), kind_(kind) {}

WAVE_NO_INTERPROCEDURAL OutOfMemoryError::OutOfMemoryError(const std::string& message,
                                                           Limit limit)
    : Error(message, 1), limit_(limit) {}

}  // namespace wave

#include "wave/errors.hpp"

#include <cerrno>
#include <cstdio>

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

IoError::IoError(int code) : Error(IoErrorMessage(code, Flavour::Full)), code_(code) {}

StreamError::StreamError(Kind kind)
    : Error(kind == Kind::Read ? "Stream-Read-Error" : "Stream-Write-Error"), kind_(kind) {}

}  // namespace wave

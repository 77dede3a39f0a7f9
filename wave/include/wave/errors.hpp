// The library's failures. Operations return nothing or a count; a failure
// leaves the library as an exception that only a program's top level catches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "wave/types.hpp"

namespace wave {

// I/O error codes of the file layer. Host errors are mapped onto these.
namespace io {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kSharingViolation = 32;
inline constexpr int kReadPastEnd = 100;
inline constexpr int kDiskFull = 101;
}  // namespace io

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
  explicit Error(const char* message);
  // The class name that the lite program's report shows ("EInOutError", ...).
  virtual const char* ClassName() const noexcept = 0;

  // Where the failure was raised, then the return addresses of the calling
  // frames, innermost first, as far as the host could walk the stack. The
  // programs' error reports show them; the library only records them.
  std::span<const std::uintptr_t> Frames() const noexcept {
    return {frames_.data(), frameCount_};
  }
  static constexpr std::size_t kMaxFrames = 32;

 protected:
  // For the constructors of derived classes that are not inlined into the
  // throw: skips that many more frames of their own.
  Error(const std::string& message, int ownFrames);

 private:
  void CaptureFrames(int skip) noexcept;

  std::array<std::uintptr_t, kMaxFrames> frames_{};
  std::size_t frameCount_ = 0;
};

// A failed open, read, write, seek or close of an image file, with its code.
// what() is the English message of the code.
class IoError : public Error {
 public:
  explicit IoError(int code);
  int code() const noexcept { return code_; }
  const char* ClassName() const noexcept override { return "EInOutError"; }

 private:
  int code_;
};

// A ByteStream that could not deliver or store every byte asked for.
// what() is "Stream-Read-Error" or "Stream-Write-Error".
class StreamError : public Error {
 public:
  enum class Kind { Read, Write };
  explicit StreamError(Kind kind);
  Kind kind() const noexcept { return kind_; }
  const char* ClassName() const noexcept override {
    return kind_ == Kind::Read ? "EReadError" : "EWriteError";
  }

 private:
  Kind kind_;
};

// An image file whose header or tables cannot be decoded safely (a value
// width outside 1..8, more levels than the tables hold, a scale without a
// finite reciprocal, ...). what() names what is wrong.
class FormatError : public Error {
 public:
  using Error::Error;
  const char* ClassName() const noexcept override { return "EFormatError"; }
};

// Memory that could not be had, or an image that a decode refuses before
// allocating: above its memory limit or its pixel limit (DecodeOptions).
// what() says why; the programs report it as their "Out of memory" text.
class OutOfMemoryError : public Error {
 public:
  // The decode limit that refused the image; None for a failed allocation.
  enum class Limit { None, Memory, Pixels };
  using Error::Error;
  OutOfMemoryError(const std::string& message, Limit limit);
  Limit limit() const noexcept { return limit_; }
  const char* ClassName() const noexcept override { return "EOutOfMemory"; }

 private:
  Limit limit_ = Limit::None;
};

// The text a program shows for an I/O error code, in the wording of the
// flavour: waveview's English ("Unknown Run-Time error : %3.3d" for codes
// without a text of their own) or waveview-lite's German ("I/O-Fehler %d").
std::string IoErrorMessage(int code, Flavour flavour);

// The code waveview reports for a code: 32 becomes 5, and system codes 19
// to 31 are first raised by 131.
int ReportedIoCode(int code);

// The host's error number (errno on POSIX, GetLastError on Windows) as one
// of the codes above; unknown errors keep their own number.
int IoCodeFromHostError(int hostError);

}  // namespace wave

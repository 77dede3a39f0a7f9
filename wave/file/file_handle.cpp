/*
 * Wraps one native file handle, implemented twice, over Win32 calls and over POSIX calls. The
 * factory functions return an open handle or throw; Read and Write loop until the whole span has
 * moved and advance position_, which Rewind resets and Remaining subtracts from the file's size. A
 * native_ of INVALID_HANDLE_VALUE or -1 marks an object that owns nothing, which lets the
 * destructor run after a Close or a move.
 */
#include "file/file_handle.hpp"

#include <algorithm>

#include "wave/errors.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min, not the min macro
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wave::file {

namespace {

constexpr std::size_t kFullNameLimit = 255;
constexpr std::size_t kLiteNameLimit = 259;

// One system call moves at most this much; larger reads and writes loop.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

[[noreturn]] void ThrowHostError(int hostError) { throw IoError(IoCodeFromHostError(hostError)); }

#if defined(_WIN32)
[[noreturn]] void ThrowLastError() { ThrowHostError(static_cast<int>(GetLastError())); }
// A write that fails because the disk is full stored fewer bytes than asked.
[[noreturn]] void ThrowWriteError() {
  // Fetched before anything else, because a later system call may overwrite the thread's last
  // error.
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) throw IoError(io::kDiskFull);
  ThrowHostError(static_cast<int>(error));
}
#else
// Failures of the system calls that mean "disk full": the write stored
// fewer bytes than asked.
bool IsShortWrite(int error) {
  // EFBIG, a file grown past the permitted size, counts as a full disk too; EDQUOT is tested only
  // where the platform defines it.
  return error == ENOSPC || error == EFBIG
#if defined(EDQUOT)
         || error == EDQUOT
#endif
      ;
}
[[noreturn]] void ThrowErrno() { ThrowHostError(errno); }
#endif

}  // namespace

// A 300-byte name keeps 255 bytes, or 259 with Lite; a shorter one is copied whole. The copy also
// supplies the terminating zero that the open calls need and a string_view does not promise.
std::string BoundFileName(std::string_view name, Flavour flavour) {
  const std::size_t limit = flavour == Flavour::Lite ? kLiteNameLimit : kFullNameLimit;
  return std::string(name.substr(0, std::min(limit, name.size())));
}

#if defined(_WIN32)

FileHandle FileHandle::OpenForReading(std::string_view name, Flavour flavour) {
  const std::string bound = BoundFileName(name, flavour);
  const DWORD share = FILE_SHARE_READ | (flavour == Flavour::Lite ? FILE_SHARE_WRITE : 0);
  HANDLE h = CreateFileA(bound.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowLastError();
  return FileHandle(h);
}

FileHandle FileHandle::CreateForWriting(std::string_view name) {
  const std::string bound = BoundFileName(name, Flavour::Full);
  HANDLE h = CreateFileA(bound.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) ThrowLastError();
  return FileHandle(h);
}

bool FileHandle::IsOpen() const noexcept { return native_ != INVALID_HANDLE_VALUE; }

void FileHandle::Read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The cap keeps the size within a 32-bit DWORD: a span of 2.5 GiB is asked for as 1 GiB, 1 GiB
    // and 0.5 GiB.
    const DWORD want = static_cast<DWORD>(std::min(out.size() - done, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(native_, out.data() + done, want, &got, nullptr)) ThrowLastError();
    done += got;
    position_ += got;
    // A successful read of nothing means the end of the file; a merely partial read goes round the
    // loop again.
    if (got == 0) throw IoError(io::kReadPastEnd);
  }
}

void FileHandle::Write(std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD want = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
    DWORD put = 0;
    if (!WriteFile(native_, data.data() + done, want, &put, nullptr)) ThrowWriteError();
    done += put;
    position_ += put;
    // Unlike a partial read, a partial write is not continued: it ends the call as disk full, with
    // the bytes already stored counted in position_.
    if (put < want) throw IoError(io::kDiskFull);
  }
}

void FileHandle::Rewind() {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(native_, zero, nullptr, FILE_BEGIN)) ThrowLastError();
  position_ = 0;
}

std::optional<std::uint64_t> FileHandle::Remaining() const {
  if (GetFileType(native_) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native_, &size)) return std::nullopt;
  const auto total = static_cast<std::uint64_t>(size.QuadPart);
  // A position at or past the end gives 0, where the unsigned subtraction would wrap; 1000 bytes
  // with 18 consumed leave 982.
  return total > position_ ? total - position_ : 0;
}

void FileHandle::Close() {
  HANDLE h = native_;
  // Cleared before the close is attempted, so that when ThrowLastError leaves this method the
  // destructor does not close the same handle again.
  native_ = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) ThrowLastError();
}

void FileHandle::CloseUnchecked() noexcept {
  if (IsOpen()) CloseHandle(native_);
  native_ = INVALID_HANDLE_VALUE;
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(other.native_), position_(other.position_) {
  // Ownership moves with the handle; without this both objects would close it.
  other.native_ = INVALID_HANDLE_VALUE;
}

#else  // POSIX

FileHandle FileHandle::OpenForReading(std::string_view name, Flavour flavour) {
  // POSIX has no share modes: others may always read and write the file.
  const std::string bound = BoundFileName(name, flavour);
  int fd;
  // A signal can interrupt open before it completes, so that case is retried. O_CLOEXEC keeps the
  // descriptor out of programs started through exec.
  do fd = ::open(bound.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowErrno();
  return FileHandle(fd);
}

FileHandle FileHandle::CreateForWriting(std::string_view name) {
  const std::string bound = BoundFileName(name, Flavour::Full);
  int fd;
  do fd = ::open(bound.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowErrno();
  return FileHandle(fd);
}

bool FileHandle::IsOpen() const noexcept { return native_ >= 0; }

void FileHandle::Read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(native_, out.data() + done, std::min(out.size() - done, kMaxTransfer));
    if (got < 0) {
      // Interrupted before any byte arrived, so done and position_ still hold and the same request
      // is repeated.
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    if (got == 0) throw IoError(io::kReadPastEnd);
    done += static_cast<std::size_t>(got);
    position_ += static_cast<std::uint64_t>(got);
  }
}

void FileHandle::Write(std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put =
        ::write(native_, data.data() + done, std::min(data.size() - done, kMaxTransfer));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (IsShortWrite(errno)) throw IoError(io::kDiskFull);
      ThrowErrno();
    }
    // Without this check a write that stores nothing would repeat forever, as done would not grow.
    if (put == 0) throw IoError(io::kDiskFull);
    done += static_cast<std::size_t>(put);
    position_ += static_cast<std::uint64_t>(put);
  }
}

void FileHandle::Rewind() {
  if (::lseek(native_, 0, SEEK_SET) < 0) ThrowErrno();
  position_ = 0;
}

std::optional<std::uint64_t> FileHandle::Remaining() const {
  struct stat st {};
  // st_size gives a usable length for regular files only, so other kinds report no size, as does a
  // failed fstat.
  if (::fstat(native_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto total = static_cast<std::uint64_t>(st.st_size);
  return total > position_ ? total - position_ : 0;
}

void FileHandle::Close() {
  const int fd = native_;
  native_ = -1;
  // An interrupted close counts as done and is not retried: the descriptor may already be released
  // and its number reused by another open.
  if (::close(fd) != 0 && errno != EINTR) ThrowErrno();
}

void FileHandle::CloseUnchecked() noexcept {
  if (IsOpen()) ::close(native_);
  native_ = -1;
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(other.native_), position_(other.position_) {
  other.native_ = -1;
}

#endif

FileHandle::~FileHandle() { CloseUnchecked(); }

}  // namespace wave::file

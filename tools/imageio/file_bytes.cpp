// Whole files in and out of memory, with the operating system's error
// numbers kept for the caller's report.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "imageio/image.hpp"

namespace imageio {

namespace {

const char* OpText(FileError::Op op) {
  switch (op) {
    case FileError::Op::Open: return "cannot open";
    case FileError::Op::Read: return "cannot read";
    case FileError::Op::Write: return "cannot write";
    case FileError::Op::Close: return "cannot close";
  }
  return "cannot access";
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

FileError::FileError(std::string path, Op op, int hostError)
    : std::runtime_error(path + ": " + OpText(op)), path_(std::move(path)), op_(op),
      hostError_(hostError) {}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::uint64_t maxBytes) {
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) throw FileError(path, FileError::Op::Open, errno);
  std::vector<std::uint8_t> bytes;
  // Read in blocks rather than trusting a size reported up front: pipes and
  // special files have none, and a file may change while it is read. A
  // regular file's size only reserves room, so that the bytes are not
  // copied from one growing buffer to the next.
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), maxBytes)));
  std::uint8_t block[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    if (got > 0) {
      if (bytes.size() + got > maxBytes)
        throw ImageFormatError(path + ": file is larger than " + std::to_string(maxBytes) +
                               " bytes");
      bytes.insert(bytes.end(), block, block + got);
    }
    if (got < sizeof block) {
      if (std::ferror(file.get())) throw FileError(path, FileError::Op::Read, errno);
      break;
    }
  }
  return bytes;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  errno = 0;
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) throw FileError(path_, FileError::Op::Open, errno);
  // Rows of a few KiB each: gather them into larger writes.
  std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 18);
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    throw FileError(path_, FileError::Op::Write, errno);
}

void OutputFile::Close() {
  if (!file_) return;
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  // A full disk often shows only when the buffer is flushed here.
  if (std::fclose(file) != 0) throw FileError(path_, FileError::Op::Write, errno);
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Close();
}

}  // namespace imageio

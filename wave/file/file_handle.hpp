// An open image file: the one place where the file layer talks to the
// operating system. Every operation is followed at once by its I/O check:
// a failure throws IoError with the host's code (mapped by
// IoCodeFromHostError), a short read code 100, a short write code 101.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wave/types.hpp"

namespace wave::file {

// The name the file is bound under: waveview cuts a name to its first 255
// characters, waveview-lite uses the first 259.
std::string BoundFileName(std::string_view name, Flavour flavour);

class FileHandle {
 public:
  // Opens an existing file for reading only. Other programs may read it
  // meanwhile, with the lite flavour also write it.
  static FileHandle OpenForReading(std::string_view name, Flavour flavour);
  // Creates the file, or empties an existing one, for reading and writing,
  // shared with nobody. Names are cut as waveview cuts them.
  static FileHandle CreateForWriting(std::string_view name);

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&&) = delete;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // A handle still open when an error leaves its owner is closed quietly.
  ~FileHandle();

  // Reads exactly out.size() bytes; fewer is IoError(100).
  void Read(std::span<std::uint8_t> out);
  // Writes exactly data.size() bytes; fewer is IoError(101).
  void Write(std::span<const std::uint8_t> data);
  // Sets the position to 0.
  void Rewind();
  // Bytes between the position and the end of the file, when the file has a
  // size (a regular file); nullopt for pipes and devices.
  std::optional<std::uint64_t> Remaining() const;

  // Closes and checks the close.
  void Close();
  // Closes without looking at the result.
  void CloseUnchecked() noexcept;

 private:
#if defined(_WIN32)
  using Native = void*;  // HANDLE
#else
  using Native = int;
#endif
  explicit FileHandle(Native native) : native_(native) {}
  bool IsOpen() const noexcept;

  Native native_;
  std::uint64_t position_ = 0;
};

}  // namespace wave::file

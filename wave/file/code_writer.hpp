// The zero-run coder, fed codes in plane order a stretch at a time. It gives
// the symbols and values of EncodeCodes over the same codes: a stretch of
// zeros is held as a count until a non-zero code (or the plane's end) shows
// where it stops, then coded as runs and single Zero symbols; the last code
// of a plane never joins a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wave::file {

// How many symbols and values the coder gives a plane of codes.
struct CodeCounts {
  std::uint64_t symbols = 0;
  std::uint64_t values = 0;
};
// The counts CodeWriter reaches over these `count` codes, one plane, with
// value width `bits` (1..8), without writing them.
CodeCounts CountCodes(const std::int16_t* codes, std::uint64_t count, std::int32_t bits);
CodeCounts CountCodes(const std::int32_t* codes, std::uint64_t count, std::int32_t bits);

class CodeWriter {
 public:
  // Appends to symbols from symbolCount and to values from valueCount (one
  // per byte) while coding a plane of codeCount codes. The counts stay
  // 32-bit; an array that fills up throws std::invalid_argument from `op`.
  CodeWriter(std::uint64_t codeCount, std::int32_t bits, std::span<std::uint8_t> symbols,
             std::uint32_t symbolCount, std::span<std::uint8_t> values, std::uint32_t valueCount,
             const char* op);

  // The next `count` codes of the plane (no more than the plane holds).
  void Put(const std::int32_t* codes, std::size_t count);
  // The same from narrow codes (what a width of 1 to 8 bits needs).
  void Put(const std::int16_t* codes, std::size_t count);
  // The next `count` codes, all zeros.
  void PutZeroCodes(std::uint64_t count);
  // Codes scattered among zeros: with `from` the place of the next code,
  // codes[i] at place places[i] (increasing, from `from` on), each after
  // the zeros since the one before.
  void PutScattered(std::uint64_t from, std::span<const std::uint32_t> places,
                    const std::int32_t* codes);
  // After the plane's last code: codes the zeros still held.
  void Finish();

  std::uint32_t symbolCount() const { return static_cast<std::uint32_t>(s_); }
  std::uint32_t valueCount() const { return static_cast<std::uint32_t>(v_); }

 private:
  void PutSymbol(std::uint32_t symbol);
  void PutValue(std::uint32_t value);
  // One code, its zeros before it counted.
  void PutCode(std::int32_t code);
  // Codes a stretch of `zeros` zero codes; `endsPlane` when it holds the
  // plane's last code.
  void PutZeros(std::uint64_t zeros, bool endsPlane);
  // A stretch too short for a run is all Zero symbols (the tail only
  // shrinks as they go out): writes them from symbol s on where they fit
  // and says so; otherwise writes nothing.
  bool PutShortZeros(std::uint64_t& s, std::uint64_t zeros, bool endsPlane);

  std::uint64_t codeCount_;
  std::uint64_t position_ = 0;  // codes received
  std::uint64_t zeros_ = 0;     // zeros received and not yet coded
  std::uint32_t bits_;
  std::uint32_t shortest_;  // longest run tail that costs less as Zero symbols
  std::uint32_t maxTail_;   // longest run tail one ZeroRun holds
  std::span<std::uint8_t> symbols_;
  std::span<std::uint8_t> values_;
  std::uint64_t symbolRoom_;
  std::uint64_t valueRoom_;
  std::uint64_t s_;
  std::uint64_t v_;
  const char* op_;
};

}  // namespace wave::file

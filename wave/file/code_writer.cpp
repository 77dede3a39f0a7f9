// The zero-run coder (see code_writer.hpp).
#include "file/code_writer.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>

#include "file/contract.hpp"
#include "wave/coding.hpp"

namespace wave::file {

namespace {

constexpr auto kZero = static_cast<std::uint32_t>(CodeSymbol::Zero);
constexpr auto kZeroRun = static_cast<std::uint32_t>(CodeSymbol::ZeroRun);
constexpr auto kPositive = static_cast<std::uint32_t>(CodeSymbol::Positive);
constexpr auto kNegative = static_cast<std::uint32_t>(CodeSymbol::Negative);
static_assert(kNegative == kPositive + 1);  // SignSymbol adds the sign bit
// The counts stay 32-bit: an array may not be filled beyond that either.
constexpr std::uint64_t kCountLimit = std::numeric_limits<std::uint32_t>::max();

// A non-zero code's symbol, Positive or Negative by its sign bit, and its
// magnitude's low 8 bits (of INT32_MIN too), without a branch on the sign.
inline std::uint32_t SignSymbol(std::int32_t code) {
  return kPositive + (static_cast<std::uint32_t>(code) >> 31);
}
inline std::uint32_t Magnitude(std::int32_t code) {
  const std::uint32_t sign = static_cast<std::uint32_t>(code) >> 31;
  return ((static_cast<std::uint32_t>(code) ^ (0u - sign)) + sign) & 0xFFu;
}

// How many of the first `count` codes are zeros before the first non-zero
// one, counted in blocks of sixteen (the rest of the count is left to the
// caller, which takes codes one at a time).
std::size_t LeadingZeroCodes(const std::int32_t* codes, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const auto* p = reinterpret_cast<const __m128i*>(codes + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                     _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) != 0xFFFF) break;
  }
#else
  for (; i + 16 <= count; i += 16) {
    std::int32_t any = 0;
    for (std::size_t j = 0; j < 16; ++j) any |= codes[i + j];
    if (any != 0) break;
  }
#endif
  return i;
}

// Shorter stretches of zeros cost less as single Zero symbols.
constexpr std::uint32_t ShortestRunTail(std::uint32_t bits) { return (bits + 4) / 2; }
// The high part of a run's length is one 2-bit symbol, the low part one
// b-bit value.
constexpr std::uint32_t LongestRunTail(std::uint32_t bits) { return (1u << (bits + 2)) - 1; }

// A stretch of zeros as the coder codes it, front to back: zero() for each
// lone Zero symbol, run(tail) for each ZeroRun of 1 + tail zeros. All of
// the stretch may join a run but for the plane's last code.
template <typename Zero, typename Run>
inline void SplitZeros(std::uint64_t zeros, bool endsPlane, std::uint32_t shortest,
                       std::uint32_t maxTail, Zero&& zero, Run&& run) {
  while (zeros > 0) {
    const std::uint64_t after = endsPlane ? (zeros >= 2 ? zeros - 2 : 0) : zeros - 1;
    const auto tail = static_cast<std::uint32_t>(std::min<std::uint64_t>(after, maxTail));
    if (tail <= shortest) {
      zero();
      zeros -= 1;
    } else {
      run(tail);
      zeros -= std::uint64_t{tail} + 1;
    }
  }
}

}  // namespace

CodeWriter::CodeWriter(std::uint64_t codeCount, std::int32_t bits,
                       std::span<std::uint8_t> symbols, std::uint32_t symbolCount,
                       std::span<std::uint8_t> values, std::uint32_t valueCount, const char* op)
    : codeCount_(codeCount),
      bits_(static_cast<std::uint32_t>(bits)),
      shortest_(ShortestRunTail(static_cast<std::uint32_t>(bits))),
      maxTail_(LongestRunTail(static_cast<std::uint32_t>(bits))),
      symbols_(symbols),
      values_(values),
      symbolRoom_(std::min<std::uint64_t>(symbols.size(), kCountLimit)),
      valueRoom_(std::min<std::uint64_t>(values.size(), kCountLimit)),
      s_(symbolCount),
      v_(valueCount),
      op_(op) {
  contract::Require(contract::ValidBits(bits), op, "bits must be 1..8");
}

inline void CodeWriter::PutSymbol(std::uint32_t symbol) {
  contract::Require(s_ < symbolRoom_, op_, "symbol array full");
  symbols_[s_++] = static_cast<std::uint8_t>(symbol);
}

inline void CodeWriter::PutValue(std::uint32_t value) {
  contract::Require(v_ < valueRoom_, op_, "value array full");
  values_[v_++] = static_cast<std::uint8_t>(value);  // low 8 bits
}

inline void CodeWriter::PutCode(std::int32_t code) {
  if (code == 0) {
    ++zeros_;
    return;
  }
  if (zeros_ != 0) {
    PutZeros(zeros_, false);
    zeros_ = 0;
  }
  PutSymbol(SignSymbol(code));
  PutValue(Magnitude(code));
}

inline bool CodeWriter::PutShortZeros(std::uint64_t& s, std::uint64_t zeros,
                                      bool endsPlane) {
  if (zeros > std::uint64_t{shortest_} + (endsPlane ? 2 : 1) || s > symbolRoom_ ||
      zeros > symbolRoom_ - s)
    return false;
  std::uint8_t* const symbols = symbols_.data();
  for (std::uint64_t z = 0; z < zeros; ++z) symbols[s + z] = static_cast<std::uint8_t>(kZero);
  s += zeros;
  return true;
}

void CodeWriter::PutZeros(std::uint64_t zeros, bool endsPlane) {
  if (PutShortZeros(s_, zeros, endsPlane)) return;
  const std::uint32_t lowMask = (1u << bits_) - 1;
  SplitZeros(
      zeros, endsPlane, shortest_, maxTail_, [&] { PutSymbol(kZero); },
      [&](std::uint32_t tail) {
        PutSymbol(kZeroRun);
        PutValue(tail & lowMask);
        PutSymbol(tail >> bits_);  // the high part, right after ZeroRun
      });
}

void CodeWriter::Put(const std::int32_t* codes, std::size_t count) {
  contract::Require(count <= codeCount_ - position_, op_, "more codes than the plane holds");
  position_ += count;
  std::size_t i = 0;
  while (i < count) {
    // Most codes of a coarsely quantised plane are zeros: they are counted
    // sixteen at a time, and the block that holds a non-zero code is taken
    // code by code.
    const std::size_t zeros = LeadingZeroCodes(codes + i, count - i);
    zeros_ += zeros;
    i += zeros;
    for (const std::size_t end = std::min(count, i + 16); i < end; ++i) {
      PutCode(codes[i]);
    }
  }
}

void CodeWriter::Put(const std::int16_t* codes, std::size_t count) {
  contract::Require(count <= codeCount_ - position_, op_, "more codes than the plane holds");
  position_ += count;
  for (std::size_t i = 0; i < count; ++i) PutCode(codes[i]);
}

namespace {

template <typename Code>
CodeCounts CountCodesOf(const Code* codes, std::uint64_t count, std::int32_t bits) {
  contract::Require(contract::ValidBits(bits), "CountCodes", "bits must be 1..8");
  const auto b = static_cast<std::uint32_t>(bits);
  const std::uint32_t shortest = ShortestRunTail(b), maxTail = LongestRunTail(b);
  CodeCounts counts;
  // A stretch of zeros as CodeWriter::PutZeros codes it.
  const auto zerosOf = [&](std::uint64_t zeros, bool endsPlane) {
    if (zeros <= std::uint64_t{shortest} + (endsPlane ? 2 : 1)) {
      counts.symbols += zeros;
      return;
    }
    SplitZeros(
        zeros, endsPlane, shortest, maxTail, [&] { counts.symbols += 1; },
        [&](std::uint32_t) {
          counts.symbols += 2;
          counts.values += 1;
        });
  };
  std::uint64_t zeros = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (codes[i] == 0) {
      ++zeros;
      continue;
    }
    if (zeros != 0) zerosOf(zeros, false);
    zeros = 0;
    counts.symbols += 1;
    counts.values += 1;
  }
  zerosOf(zeros, true);
  return counts;
}

}  // namespace

CodeCounts CountCodes(const std::int16_t* codes, std::uint64_t count, std::int32_t bits) {
  return CountCodesOf(codes, count, bits);
}

CodeCounts CountCodes(const std::int32_t* codes, std::uint64_t count, std::int32_t bits) {
  return CountCodesOf(codes, count, bits);
}

void CodeWriter::PutScattered(std::uint64_t from, std::span<const std::uint32_t> places,
                              const std::int32_t* codes) {
  // PutCode's work on locals: the byte stores could otherwise alias every
  // member, which the loop would reload after each.
  std::uint8_t* const symbols = symbols_.data();
  std::uint8_t* const values = values_.data();
  std::uint64_t s = s_, v = v_, zeros = zeros_, position = position_;
  const std::uint64_t left = codeCount_;
  for (std::size_t i = 0; i < places.size(); ++i) {
    contract::Require(places[i] >= from, op_, "places out of order");
    const std::uint64_t before = places[i] - from;
    contract::Require(before < left - position, op_, "more codes than the plane holds");
    position += before + 1;
    zeros += before;
    from = std::uint64_t{places[i]} + 1;
    const std::int32_t code = codes[i];
    if (code == 0) {
      ++zeros;
      continue;
    }
    if (zeros != 0) {
      if (!PutShortZeros(s, zeros, false)) {
        s_ = s;
        v_ = v;
        PutZeros(zeros, false);
        s = s_;
        v = v_;
      }
      zeros = 0;
    }
    contract::Require(s < symbolRoom_, op_, "symbol array full");
    contract::Require(v < valueRoom_, op_, "value array full");
    symbols[s++] = static_cast<std::uint8_t>(SignSymbol(code));
    values[v++] = static_cast<std::uint8_t>(Magnitude(code));
  }
  s_ = s;
  v_ = v;
  zeros_ = zeros;
  position_ = position;
}

void CodeWriter::PutZeroCodes(std::uint64_t count) {
  contract::Require(count <= codeCount_ - position_, op_, "more codes than the plane holds");
  position_ += count;
  zeros_ += count;
}

void CodeWriter::Finish() {
  contract::Require(position_ == codeCount_, op_, "fewer codes than the plane holds");
  PutZeros(zeros_, true);
  zeros_ = 0;
}

}  // namespace wave::file

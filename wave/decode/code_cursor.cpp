#include "decode/code_cursor.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "wave/coding.hpp"

namespace wave::decode {

namespace {

// A code as the output type wants it: the code itself, or its entry in a
// table of dequantised values (codes -255 .. 255).
template <typename T>
inline T Out(int code, const double* table) {
  if constexpr (std::is_same_v<T, double>) {
    return table[code + 255];
  } else {
    (void)table;
    return static_cast<T>(code);
  }
}

// count copies of a zero code's output from out on, returning the end: the
// C library's memset where the zero is all zero bits (+0), much faster on
// the long runs of a coarsely coded image.
template <typename T>
inline T* FillZeros(T* out, std::size_t count, T zero) {
  if (std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint16_t>>(zero) == 0) {
    std::memset(out, 0, count * sizeof(T));
    return out + count;
  }
  return std::fill_n(out, count, zero);
}

}  // namespace

template <CodeCursor::Pass kPass, typename T>
bool CodeCursor::Walk(T* out, std::size_t count, const double* table) {
  constexpr bool kWrite = kPass == Pass::Write;
  // The cursor's state in locals for the loop, stored back at the end (a
  // walk that declines leaves the cursor as it was); codes past codeCount
  // are 0.
  std::uint32_t symbol = symbol_, value = value_;
  std::uint64_t zeros = zeros_;
  bool ended = ended_;
  const T zero = Out<T>(0, table);
  const std::size_t inPlane = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
  const std::size_t pastPlane = count - inPlane;
  std::size_t n = inPlane;
  while (n != 0) {
    if constexpr (kWrite) {
      // A stretch of single codes (zero, positive, negative symbols) up to
      // the next run, without a branch per symbol; taken when the values
      // cannot run out within it.
      if (zeros == 0 && !ended && symbol < symbolCount_) {
        const std::size_t k = std::min<std::size_t>(n, symbolCount_ - symbol);
        if (valueCount_ - value >= k) {
          const std::uint8_t* const sym = symbols_ + symbol;
          std::size_t i = 0;
          for (; i < k; ++i) {
            const unsigned s = sym[i] & 3u;
            if (s == static_cast<unsigned>(CodeSymbol::ZeroRun)) break;
            // Positive (2) and Negative (3) carry a value; the low bit is
            // the sign.
            const int hasValue = -static_cast<int>(s >> 1);
            const int negative = -static_cast<int>(s & 1u);
            const int v = values_[value];
            out[i] = Out<T>(((v ^ negative) - negative) & hasValue, table);
            value += s >> 1;
          }
          out += i;
          n -= i;
          symbol += static_cast<std::uint32_t>(i);
          if (n == 0) break;
        }
      }
    }
    if (zeros != 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, n));
      if constexpr (kWrite) out = FillZeros(out, take, zero);
      zeros -= take;
      n -= take;
      continue;
    }
    if (ended || symbol >= symbolCount_) {
      ended = true;
      if constexpr (kWrite) out = FillZeros(out, n, zero);
      break;
    }
    // A symbol is two bits; a byte's higher bits are not part of it.
    const unsigned s = symbols_[symbol] & 3u;
    if (s == static_cast<unsigned>(CodeSymbol::Zero)) {
      if constexpr (kWrite) *out++ = zero;
      --n;
      ++symbol;
    } else if (s == static_cast<unsigned>(CodeSymbol::ZeroRun)) {
      if (symbol + 1 >= symbolCount_ || value >= valueCount_) {
        ended = true;
        continue;
      }
      // The run's length is its tail + 1: the high part in the next
      // symbol, the low bits in a value.
      zeros = (static_cast<std::uint64_t>(symbols_[symbol + 1] & 3u) << bits_) + values_[value] + 1;
      symbol += 2;
      ++value;
    } else {
      if (value >= valueCount_) {
        ended = true;
        continue;
      }
      if constexpr (kPass == Pass::ZerosOnly) return false;
      const int v = values_[value++];
      if constexpr (kWrite)
        *out++ = Out<T>(s == static_cast<unsigned>(CodeSymbol::Positive) ? v : -v, table);
      --n;
      ++symbol;
    }
  }
  if (pastPlane != 0) {
    ended = true;
    if constexpr (kWrite) FillZeros(out, pastPlane, zero);
  }
  symbol_ = symbol;
  value_ = value;
  zeros_ = zeros;
  ended_ = ended;
  left_ -= inPlane;
  return true;
}

template bool CodeCursor::Walk<CodeCursor::Pass::Write>(std::int16_t*, std::size_t, const double*);
template bool CodeCursor::Walk<CodeCursor::Pass::Write>(double*, std::size_t, const double*);
template bool CodeCursor::Walk<CodeCursor::Pass::Over>(std::int16_t*, std::size_t, const double*);
template bool CodeCursor::Walk<CodeCursor::Pass::ZerosOnly>(std::int16_t*, std::size_t,
                                                            const double*);

}  // namespace wave::decode

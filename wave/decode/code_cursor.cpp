#include "decode/code_cursor.hpp"

#include <algorithm>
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
    if (zeros != 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, n));
      if constexpr (kWrite) out = std::fill_n(out, take, zero);
      zeros -= take;
      n -= take;
      continue;
    }
    if (ended || symbol >= symbolCount_) {
      ended = true;
      if constexpr (kWrite) out = std::fill_n(out, n, zero);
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
    if constexpr (kWrite) std::fill_n(out, pastPlane, zero);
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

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

template <typename T>
inline void Fill(T* out, std::size_t count, const double* table) {
  std::fill_n(out, count, Out<T>(0, table));
}

}  // namespace

template <bool kWrite, typename T>
void CodeCursor::Walk(T* out, std::size_t count, const double* table) {
  // The cursor's state in locals for the loop; codes past codeCount are 0.
  std::uint32_t symbol = symbol_, value = value_;
  std::uint64_t zeros = zeros_;
  bool ended = ended_;
  const T zero = Out<T>(0, table);
  const std::size_t inPlane = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
  left_ -= inPlane;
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
}

bool CodeCursor::SkipZeros(std::size_t count) {
  const CodeCursor start = *this;
  // Codes past codeCount and past the end of the streams are 0.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
  const std::size_t pastPlane = count - n;
  while (n != 0 && !ended_) {
    if (zeros_ != 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros_, n));
      zeros_ -= take;
      left_ -= take;
      n -= take;
      continue;
    }
    if (symbol_ >= symbolCount_) break;
    const unsigned s = symbols_[symbol_] & 3u;
    if (s == static_cast<unsigned>(CodeSymbol::Zero)) {
      ++symbol_;
      --left_;
      --n;
    } else if (s == static_cast<unsigned>(CodeSymbol::ZeroRun) && symbol_ + 1 < symbolCount_ &&
               value_ < valueCount_) {
      zeros_ = (static_cast<std::uint64_t>(symbols_[symbol_ + 1] & 3u) << bits_) +
               values_[value_] + 1;
      symbol_ += 2;
      ++value_;
    } else if (s == static_cast<unsigned>(CodeSymbol::ZeroRun) || value_ >= valueCount_) {
      break;  // the streams end here: zeros from now on
    } else {
      *this = start;  // a value code
      return false;
    }
  }
  // Whatever is left of `count` lies where every code is 0: take the same
  // path as reading it.
  Walk<false>(static_cast<std::int16_t*>(nullptr), n + pastPlane);
  return true;
}

template void CodeCursor::Walk<true>(std::int16_t*, std::size_t, const double*);
template void CodeCursor::Walk<true>(double*, std::size_t, const double*);
template void CodeCursor::Walk<false>(std::int16_t*, std::size_t, const double*);

}  // namespace wave::decode

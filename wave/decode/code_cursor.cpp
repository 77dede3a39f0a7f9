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
  while (count != 0) {
    if (left_ == 0) ended_ = true;
    if (ended_) {
      if constexpr (kWrite) Fill(out, count, table);
      return;
    }
    if (zeros_ != 0) {
      const auto take = static_cast<std::size_t>(
          std::min({zeros_, left_, static_cast<std::uint64_t>(count)}));
      if constexpr (kWrite) {
        Fill(out, take, table);
        out += take;
      }
      zeros_ -= take;
      left_ -= take;
      count -= take;
      continue;
    }
    if (symbol_ >= symbolCount_) {
      ended_ = true;
      continue;
    }
    // A symbol is two bits; a byte's higher bits are not part of it.
    switch (static_cast<CodeSymbol>(symbols_[symbol_] & 3u)) {
      case CodeSymbol::Zero:
        if constexpr (kWrite) *out++ = Out<T>(0, table);
        --count;
        --left_;
        ++symbol_;
        break;
      case CodeSymbol::ZeroRun:
        if (symbol_ + 1 >= symbolCount_ || value_ >= valueCount_) {
          ended_ = true;
          break;
        }
        // The run's length is its tail + 1: the high part in the next
        // symbol, the low bits in a value.
        zeros_ = (static_cast<std::uint64_t>(symbols_[symbol_ + 1] & 3u) << bits_) +
                 values_[value_] + 1;
        symbol_ += 2;
        ++value_;
        break;
      case CodeSymbol::Positive:
      case CodeSymbol::Negative:
        if (value_ >= valueCount_) {
          ended_ = true;
          break;
        }
        if constexpr (kWrite) {
          const int v = values_[value_];
          *out++ = Out<T>(
              (symbols_[symbol_] & 3u) == static_cast<unsigned>(CodeSymbol::Positive) ? v : -v,
              table);
        }
        ++value_;
        --count;
        --left_;
        ++symbol_;
        break;
    }
  }
}

template void CodeCursor::Walk<true>(std::int16_t*, std::size_t, const double*);
template void CodeCursor::Walk<true>(double*, std::size_t, const double*);
template void CodeCursor::Walk<false>(std::int16_t*, std::size_t, const double*);

}  // namespace wave::decode

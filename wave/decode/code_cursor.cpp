#include "decode/code_cursor.hpp"

#include <algorithm>
#include <cstring>

#include "wave/coding.hpp"

namespace wave::decode {

template <bool kWrite>
void CodeCursor::Walk(std::int16_t* out, std::size_t count) {
  while (count != 0) {
    if (left_ == 0) ended_ = true;
    if (ended_) {
      if constexpr (kWrite) std::memset(out, 0, count * sizeof *out);
      return;
    }
    if (zeros_ != 0) {
      const auto take = static_cast<std::size_t>(
          std::min({zeros_, left_, static_cast<std::uint64_t>(count)}));
      if constexpr (kWrite) {
        std::memset(out, 0, take * sizeof *out);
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
        if constexpr (kWrite) *out++ = 0;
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
          const auto v = static_cast<std::int16_t>(values_[value_]);
          *out++ = (symbols_[symbol_] & 3u) == static_cast<unsigned>(CodeSymbol::Positive)
                       ? v
                       : static_cast<std::int16_t>(-v);
        }
        ++value_;
        --count;
        --left_;
        ++symbol_;
        break;
    }
  }
}

template void CodeCursor::Walk<true>(std::int16_t*, std::size_t);
template void CodeCursor::Walk<false>(std::int16_t*, std::size_t);

}  // namespace wave::decode

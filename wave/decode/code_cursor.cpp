#include "decode/code_cursor.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Over a stretch of sym[0 .. k) of single codes, up to the first run
// symbol: the symbols passed, and in `values` the values they carry; with
// `zerosOnly`, a stretch ends at a symbol that carries a value as well, and
// `carries` tells whether one did.
struct Stretch {
  std::size_t symbols = 0;
  std::uint32_t values = 0;
  bool carries = false;
};
inline Stretch ScanStretch(const std::uint8_t* sym, std::size_t k, bool zerosOnly) {
  Stretch out;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen symbols at a time: masks of run symbols (1) and of symbols
  // with a value (2, 3), the higher bits of each byte ignored.
  const __m128i low = _mm_set1_epi8(3), run = _mm_set1_epi8(1), carry = _mm_set1_epi8(2);
  for (; i + 16 <= k; i += 16) {
    const __m128i v =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sym + i)), low);
    const unsigned runs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, run)));
    const unsigned carrying = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, carry), carry)));
    if (zerosOnly && carrying != 0) {
      const unsigned before = runs & ((carrying & (0u - carrying)) - 1u);  // runs before it
      out.symbols = i + static_cast<std::size_t>(before ? std::countr_zero(before)
                                                          : std::countr_zero(carrying));
      out.carries = before == 0;
      return out;
    }
    if (runs != 0) {
      const int at = std::countr_zero(runs);
      out.values += static_cast<std::uint32_t>(std::popcount(carrying & ((1u << at) - 1u)));
      out.symbols = i + static_cast<std::size_t>(at);
      return out;
    }
    out.values += static_cast<std::uint32_t>(std::popcount(carrying));
  }
#endif
  for (; i < k; ++i) {
    const unsigned s = sym[i] & 3u;
    if (s == static_cast<unsigned>(CodeSymbol::ZeroRun)) break;
    if (zerosOnly && (s >> 1) != 0) {
      out.carries = true;
      break;
    }
    out.values += s >> 1;
  }
  out.symbols = i;
  return out;
}

}  // namespace

template <CodeCursor::Pass kPass, typename T>
std::size_t CodeCursor::Walk(T* out, std::size_t count, const double* table) {
  constexpr bool kWrite = kPass == Pass::Write || kPass == Pass::WriteOnZeros;
  const T zero = Out<T>(0, table);
  // Zero runs: written, or stepped over where out holds the zeros already.
  auto runOfZeros = [&](T* at, std::size_t take) {
    if constexpr (kPass == Pass::WriteOnZeros) return at + take;
    return FillZeros(at, take, zero);
  };
  // The cursor's state in locals for the loop, stored back at the end;
  // codes past codeCount are 0.
  std::uint32_t symbol = symbol_, value = value_;
  std::uint64_t zeros = zeros_;
  bool ended = ended_;
  const std::size_t inPlane = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
  const std::size_t pastPlane = count - inPlane;
  std::size_t n = inPlane;
  bool stopped = false;  // at a code other than 0 (ZerosOnly)
  while (n != 0) {
    if constexpr (kPass == Pass::Over) {
      // Passing over: one symbol or one run a turn, with no stretches
      // (their set-up costs more than it saves between short runs).
      if (zeros == 0 && !ended) {
        const std::uint8_t* const sym = symbols_;
        while (n != 0 && symbol < symbolCount_) {
          const unsigned s = sym[symbol] & 3u;
          if (s == static_cast<unsigned>(CodeSymbol::ZeroRun)) {
            if (symbol + 1 >= symbolCount_ || value >= valueCount_) {
              ended = true;
              break;
            }
            const std::uint64_t run =
                (static_cast<std::uint64_t>(sym[symbol + 1] & 3u) << bits_) + values_[value] + 1;
            symbol += 2;
            ++value;
            if (run >= n) {
              zeros = run - n;  // the rest of the run comes next
              n = 0;
              break;
            }
            n -= static_cast<std::size_t>(run);
          } else {
            const unsigned carries = s >> 1;  // Positive and Negative carry a value
            if (carries != 0 && value >= valueCount_) {
              ended = true;
              break;
            }
            value += carries;
            ++symbol;
            --n;
          }
        }
        if (n == 0) break;
      }
    }
    // A stretch of single codes (zero, positive, negative symbols) up to the
    // next run, taken when the values cannot run out within it: written
    // without a branch per symbol, or passed over sixteen symbols at a time
    // (where one starts).
    if (zeros == 0 && !ended && symbol < symbolCount_ &&
        (kWrite || (symbols_[symbol] & 3u) != static_cast<unsigned>(CodeSymbol::ZeroRun))) {
      const std::size_t k = std::min<std::size_t>(n, symbolCount_ - symbol);
      if (valueCount_ - value >= k) {
        std::size_t passed = 0;
        if constexpr (kWrite) {
          const std::uint8_t* const sym = symbols_ + symbol;
          for (; passed < k; ++passed) {
            const unsigned s = sym[passed] & 3u;
            if (s == static_cast<unsigned>(CodeSymbol::ZeroRun)) break;
            // Positive (2) and Negative (3) carry a value; the low bit is
            // the sign.
            const int hasValue = -static_cast<int>(s >> 1);
            const int negative = -static_cast<int>(s & 1u);
            const int v = values_[value];
            out[passed] = Out<T>(((v ^ negative) - negative) & hasValue, table);
            value += s >> 1;
          }
          out += passed;
        } else {
          const Stretch stretch = ScanStretch(symbols_ + symbol, k, kPass == Pass::ZerosOnly);
          passed = stretch.symbols;
          value += stretch.values;
          stopped = stretch.carries;  // the cursor at the code other than 0
        }
        n -= passed;
        symbol += static_cast<std::uint32_t>(passed);
        if (n == 0 || stopped) break;
      }
    }
    if (zeros != 0) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, n));
      if constexpr (kWrite) out = runOfZeros(out, take);
      zeros -= take;
      n -= take;
      continue;
    }
    if (ended || symbol >= symbolCount_) {
      ended = true;
      if constexpr (kWrite) out = runOfZeros(out, n);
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
      // Taken at once: one turn of the loop per run.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, n));
      if constexpr (kWrite) out = runOfZeros(out, take);
      zeros -= take;
      n -= take;
    } else {
      if (value >= valueCount_) {
        ended = true;
        continue;
      }
      if constexpr (kPass == Pass::ZerosOnly) {
        stopped = true;
        break;
      }
      const int v = values_[value++];
      if constexpr (kWrite)
        *out++ = Out<T>(s == static_cast<unsigned>(CodeSymbol::Positive) ? v : -v, table);
      --n;
      ++symbol;
    }
  }
  ranOut_ = ranOut_ || ended;
  const std::size_t taken = inPlane - n;
  if (!stopped && pastPlane != 0) {
    ended = true;
    if constexpr (kWrite) runOfZeros(out, pastPlane);
  }
  symbol_ = symbol;
  value_ = value;
  zeros_ = zeros;
  ended_ = ended;
  left_ -= taken;
  return stopped ? taken : count;
}

template std::size_t CodeCursor::Walk<CodeCursor::Pass::Write>(std::int16_t*, std::size_t,
                                                                const double*);
template std::size_t CodeCursor::Walk<CodeCursor::Pass::Write>(double*, std::size_t,
                                                                const double*);
template std::size_t CodeCursor::Walk<CodeCursor::Pass::WriteOnZeros>(double*, std::size_t,
                                                                       const double*);
template std::size_t CodeCursor::Walk<CodeCursor::Pass::Over>(std::int16_t*, std::size_t,
                                                               const double*);
template std::size_t CodeCursor::Walk<CodeCursor::Pass::ZerosOnly>(std::int16_t*, std::size_t,
                                                                    const double*);

}  // namespace wave::decode

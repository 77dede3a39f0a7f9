#include "common/numeric.hpp"

namespace wave::numeric {

#if defined(__x86_64__) || defined(__i386__)
namespace {
std::uint16_t ReadControlWord() {
  std::uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void WriteControlWord(std::uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
// Precision control (bits 8-9) = 11: 64-bit significand.
// Rounding control (bits 10-11) = 00: to nearest.
constexpr std::uint16_t kModeMask = 0x0F00;
constexpr std::uint16_t kExtendedNearest = 0x0300;
}  // namespace

ScopedExtendedPrecision::ScopedExtendedPrecision() noexcept {
  saved_ = ReadControlWord();
  if ((saved_ & kModeMask) != kExtendedNearest) {
    WriteControlWord(static_cast<std::uint16_t>((saved_ & ~kModeMask) | kExtendedNearest));
    changed_ = true;
  }
}

ScopedExtendedPrecision::~ScopedExtendedPrecision() {
  if (changed_) WriteControlWord(saved_);
}
#else
ScopedExtendedPrecision::ScopedExtendedPrecision() noexcept = default;
ScopedExtendedPrecision::~ScopedExtendedPrecision() = default;
#endif

}  // namespace wave::numeric

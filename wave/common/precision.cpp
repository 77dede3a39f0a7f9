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

std::uint32_t ReadSseControl() {
  std::uint32_t csr;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  return csr;
}
void WriteSseControl(std::uint32_t csr) { __asm__ volatile("ldmxcsr %0" : : "m"(csr)); }
// Flush-to-zero (bit 15), rounding control (bits 13-14), denormals-are-zero
// (bit 6): all clear is round-to-nearest with subnormals kept.
constexpr std::uint32_t kSseModeMask = 0xE040;
}  // namespace

ScopedExtendedPrecision::ScopedExtendedPrecision() noexcept {
  savedX87_ = ReadControlWord();
  if ((savedX87_ & kModeMask) != kExtendedNearest) {
    WriteControlWord(static_cast<std::uint16_t>((savedX87_ & ~kModeMask) | kExtendedNearest));
    changedX87_ = true;
  }
  savedSse_ = ReadSseControl();
  if ((savedSse_ & kSseModeMask) != 0) {
    WriteSseControl(savedSse_ & ~kSseModeMask);
    changedSse_ = true;
  }
}

ScopedExtendedPrecision::~ScopedExtendedPrecision() {
  if (changedSse_) {
    // Keep the exception flags raised meanwhile; restore only the modes.
    WriteSseControl((ReadSseControl() & ~kSseModeMask) | (savedSse_ & kSseModeMask));
  }
  if (changedX87_) WriteControlWord(savedX87_);
}
#else
ScopedExtendedPrecision::ScopedExtendedPrecision() noexcept = default;
ScopedExtendedPrecision::~ScopedExtendedPrecision() = default;
#endif

}  // namespace wave::numeric

// libFuzzer target; the work is in the shared entry.
#include "entries/entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wave::fuzz::EncodeImageEntry(data, size);
  return 0;
}

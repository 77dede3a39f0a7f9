/*
 * Prints the broken guarantee to stderr, then aborts, so the process ends abnormally.
 */
#include <cstdio>
#include <cstdlib>

#include "entries/entries.hpp"

namespace wave::fuzz {

void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz entry: guarantee broken: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

}  // namespace wave::fuzz

// The proof of the portable extended type against the x87's long double:
// every operation and every formula of the codec, evaluated both ways on
// random and adversarial operands, compared bit for bit. x86 only (the x87
// is the reference); the unit test runs a reduced count, scripts/prove-numeric
// the full one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wave::testing {

struct ProofCase {
  std::string name;         // "add/random", "synthesis-lean/halves", ...
  std::uint64_t count = 0;  // evaluations compared
  std::uint64_t differences = 0;
  std::string firstDifference;  // the operands and both results, when any
};

// Whether this build can run the proof (an x87 long double to compare with).
bool CanProveExtended();

// Runs every case (or those whose names start with `only`) `perCase` times
// from `seed`; `progress` (when set) is called after each case.
std::vector<ProofCase> ProveExtended(std::uint64_t perCase, std::uint64_t seed,
                                     void (*progress)(const ProofCase&) = nullptr,
                                     const std::string& only = {});

}  // namespace wave::testing

// numeric_proof [COUNT [SEED [CASES]]]: the portable extended type against
// the x87's long double, COUNT operands per case (default 10^8), one line
// per case; CASES runs only the cases whose names start with it. Exits 1 on
// any difference. Run by scripts/prove-numeric.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/extended_proof.hpp"

namespace {
std::chrono::steady_clock::time_point caseStart;

void Report(const wave::testing::ProofCase& c) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - caseStart).count();
  caseStart = now;
  std::printf("%-28s %12llu %6llu %8.1f s%s%s\n", c.name.c_str(),
              static_cast<unsigned long long>(c.count),
              static_cast<unsigned long long>(c.differences), seconds,
              c.differences ? "  first: " : "", c.firstDifference.c_str());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  const unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000ull;
  const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 17ull;
  if (!wave::testing::CanProveExtended()) {
    std::fprintf(stderr, "numeric_proof: no x87 long double to prove against here\n");
    return 2;
  }
  std::printf("%-28s %12s %6s %10s\n", "case", "operands", "diffs", "time");
  const auto start = std::chrono::steady_clock::now();
  caseStart = start;
  const auto cases = wave::testing::ProveExtended(count, seed, Report, argc > 3 ? argv[3] : "");
  unsigned long long total = 0, differences = 0;
  for (const auto& c : cases) {
    total += c.count;
    differences += c.differences;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu cases, %llu operands, %llu differences, %.0f s\n", cases.size(), total,
              differences, seconds);
  return differences == 0 ? 0 : 1;
}

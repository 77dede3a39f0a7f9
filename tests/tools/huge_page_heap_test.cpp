// zeq's huge-page heap: after the call, fresh heap blocks lie in a span the
// system may back with huge pages. Each case runs in a fresh process (a
// death-test child), since the call changes the process's allocator.

#include "zeq/huge_page_heap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Linux's transparent huge pages: whether the mode in force is `mode`.
bool HugePagesAre(const std::string& mode) {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  return modes.find("[" + mode + "]") != std::string::npos;
}

// In a mode that honours the advice.
bool SystemOffersHugePagesOnRequest() { return HugePagesAre("always") || HugePagesAre("madvise"); }

bool AllocatorIsOurs() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

// The "THPeligible" line of the mapping that holds `address`, or -1.
int HugePageEligibility(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
      continue;
    }
    if (inside && line.rfind("THPeligible:", 0) == 0) return std::atoi(line.c_str() + 12);
  }
  return -1;
}

// Exits 0 when a fresh 8 MiB block, written through, lies in an advised span.
[[noreturn]] void AdviseThenAllocate(std::size_t reserve) {
  const bool advised = zeq::BackHeapWithHugePages(reserve);
  constexpr std::size_t kBlock = std::size_t{8} << 20;
  auto* block = static_cast<unsigned char*>(std::malloc(kBlock));
  if (block == nullptr) std::exit(3);
  std::memset(block, 0x5a, kBlock);
  for (std::size_t i = 0; i < kBlock; i += 4096)
    if (block[i] != 0x5a) std::exit(4);  // contents as written
  const int eligible = HugePageEligibility(block + kBlock / 2);
  std::free(block);
  std::exit(!advised ? 1 : eligible == 1 ? 0 : 2);
}

TEST(HugePageHeap, FreshBlocksLieInTheAdvisedSpan) {
  if (!AllocatorIsOurs()) GTEST_SKIP() << "the sanitizers' allocator keeps no such heap";
  if (!SystemOffersHugePagesOnRequest()) GTEST_SKIP() << "no transparent huge pages here";
  EXPECT_EXIT(AdviseThenAllocate(std::size_t{64} << 20), ::testing::ExitedWithCode(0), "");
}

// Exits 0 when a block too large for the heap, taken with new, lies in an
// advised span; 5 when it does without the call (nothing is advised then).
[[noreturn]] void NewLargeBlock(bool callFirst) {
  const bool advised = callFirst && zeq::BackHeapWithHugePages(std::size_t{64} << 20);
  constexpr std::size_t kBlock = std::size_t{96} << 20;  // more than the heap has spare
  auto* block = new unsigned char[kBlock];
  std::memset(block, 0x5a, kBlock);
  const int eligible = HugePageEligibility(block + kBlock / 2);
  delete[] block;
  if (callFirst) std::exit(!advised ? 1 : eligible == 1 ? 0 : 2);
  std::exit(eligible == 1 ? 5 : 0);
}

TEST(HugePageHeap, LargeBlocksFromNewAreAdvisedOnlyOnceAsked) {
  if (!AllocatorIsOurs()) GTEST_SKIP() << "the sanitizers' allocator keeps no such heap";
  if (!SystemOffersHugePagesOnRequest()) GTEST_SKIP() << "no transparent huge pages here";
  EXPECT_EXIT(NewLargeBlock(true), ::testing::ExitedWithCode(0), "");
  // In "always" mode every mapping is eligible, asked or not.
  if (!HugePagesAre("always")) {
    EXPECT_EXIT(NewLargeBlock(false), ::testing::ExitedWithCode(0), "");
  }
}

TEST(HugePageHeap, ReservesOutOfRangeAreRefused) {
  // Below two huge pages there is nothing to advise; above 1 GiB the heap
  // would take more address space than the tool can want.
  EXPECT_FALSE(zeq::BackHeapWithHugePages(0));
  EXPECT_FALSE(zeq::BackHeapWithHugePages((std::size_t{4} << 20) - 1));
  EXPECT_FALSE(zeq::BackHeapWithHugePages((std::size_t{1} << 30) + 1));
}

}  // namespace

// Counts the heap bytes that this test program holds, so a test can see
// the peak that one call reached.
#pragma once

#include <cstdint>

namespace hostile {

// Starts a new measurement: the peak restarts from what is live now.
void ResetAllocationPeak();
// Bytes live now and the most live since the last reset, both counted from
// the reset.
std::uint64_t AllocationPeakSinceReset();

}  // namespace hostile

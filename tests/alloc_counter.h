// Counts heap allocations made by the test binary, for tests that prove a path allocates nothing,
// and the most bytes held at once, for tests that bound what a path holds.
#pragma once

#include <atomic>
#include <cstddef>

namespace testing_alloc {
extern std::atomic<std::size_t> count;
// Bytes held through operator new now, and the most held since the last resetPeak().
std::size_t live();
std::size_t peak();
void resetPeak();
}  // namespace testing_alloc

// Counts heap allocations made by the test binary, for tests that prove a path allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>

namespace testing_alloc {
extern std::atomic<std::size_t> count;
}

#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace testing_alloc {
std::atomic<std::size_t> count{0};
}

void* operator new(std::size_t n) {
  testing_alloc::count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#include "alloc_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace testing_alloc {
std::atomic<std::size_t> count{0};
namespace {
std::atomic<std::size_t> held{0}, most{0};
}
std::size_t live() { return held.load(); }
std::size_t peak() { return most.load(); }
void resetPeak() { most.store(held.load()); }
}  // namespace testing_alloc

void* operator new(std::size_t n) {
  testing_alloc::count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) {
    const std::size_t now =
        testing_alloc::held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    for (std::size_t m = testing_alloc::most.load(); now > m;)
      if (testing_alloc::most.compare_exchange_weak(m, now)) break;
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) testing_alloc::held.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

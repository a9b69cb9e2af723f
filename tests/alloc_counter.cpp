#include "alloc_counter.h"

#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

#include <cstdlib>
#include <new>

namespace {
// What the allocator really holds for `p`: its block, as large as the allocator made it.
std::size_t usableSize(void* p) {
#if defined(_WIN32)
  return _msize(p);
#elif defined(__APPLE__)
  return malloc_size(p);
#else
  return malloc_usable_size(p);
#endif
}
}  // namespace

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
    const std::size_t now = testing_alloc::held.fetch_add(usableSize(p)) + usableSize(p);
    for (std::size_t m = testing_alloc::most.load(); now > m;)
      if (testing_alloc::most.compare_exchange_weak(m, now)) break;
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) testing_alloc::held.fetch_sub(usableSize(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

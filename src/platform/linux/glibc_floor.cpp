// What this compiler's C++ library (linked statically) takes from a newer C library than the
// oldest one the helper runs on (glibc 2.31, cmake/linux-sysroot.cmake), defined here when the
// helper is built against an older one. With a newer one this file is empty.
#include <features.h>

#if !__GLIBC_PREREQ(2, 32)
// 0 tells the C++ library that other threads may run, so it always takes its locks and atomic
// counts: right whatever the process does.
extern "C" {
char __libc_single_threaded = 0;
}
#endif

#if !__GLIBC_PREREQ(2, 36)
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// std::random_device's default source; the helper itself draws no random numbers.
extern "C" std::uint32_t arc4random() {
  std::uint32_t v;
  for (;;) {
    const ssize_t n = getrandom(&v, sizeof v, 0);
    if (n == static_cast<ssize_t>(sizeof v)) return v;
    if (n < 0 && errno != EINTR) std::abort();  // a kernel before 3.17
  }
}
#endif

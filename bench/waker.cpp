// The baseline for the helper's idle cost: a bare process that does nothing but wake every
// INTERVAL milliseconds (default 12) on an absolute monotonic deadline.
#include <time.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long intervalNs = (argc > 1 ? std::atol(argv[1]) : 12) * 1000000L;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += intervalNs;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

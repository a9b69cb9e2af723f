// The baseline for the helper's idle cost: a bare process that does nothing but wake every
// INTERVAL milliseconds (default 12) on an absolute monotonic deadline.
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const long intervalMs = argc > 1 ? std::atol(argv[1]) : 12;
#if defined(__APPLE__)
  // macOS has no clock_nanosleep: sleep_until sleeps the time left to the deadline, again if it
  // wakes early, so the deadlines do not drift either.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::milliseconds(intervalMs);
    std::this_thread::sleep_until(next);
  }
#else
  const long intervalNs = intervalMs * 1000000L;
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
#endif
}

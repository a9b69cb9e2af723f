// The macOS main loop's timer on a real Mac: run for 0.3 s it ticks at least 15 times (every
// 12 ms it would be 25); stopped, it ticks no more; started again, it ticks again. A timer
// released under ARC as it starts never ticks at all, and nothing else would show it.
// Built and run only on macOS (ctest's macos_timer).
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/platform.h"

namespace {

int ticks = 0;  // main thread only
void tick() { ++ticks; }

}  // namespace

int main() {
  platform::startRepeatingTimer(12, &tick);
  // Jobs posted from another thread at fixed times read the count on the main thread; the loop
  // ends with the last, ticks or no ticks.
  int running = -1, stopped = -1, restarted = -1;
  std::thread driver([&] {
    using std::chrono::milliseconds;
    std::this_thread::sleep_for(milliseconds(300));
    platform::postJob([&] {
      running = ticks;
      platform::setTicking(false);
      platform::setTicking(false);  // said twice: suspended once
    });
    std::this_thread::sleep_for(milliseconds(200));
    platform::postJob([&] {
      stopped = ticks - running;
      platform::setTicking(true);
      platform::setTicking(true);  // said twice: resumed once (twice would end the process)
    });
    std::this_thread::sleep_for(milliseconds(200));
    platform::postJob([&] {
      restarted = ticks - running - stopped;
      platform::stopMainLoop();
    });
  });
  platform::runMainLoop();
  driver.join();
  std::printf("ticks in 0.3 s: %d; while stopped for 0.2 s: %d; in 0.2 s after: %d\n", running,
              stopped, restarted);
  // One tick may already be on its way when the timer stops.
  const bool ok = running >= 15 && stopped <= 1 && restarted >= 8;
  if (!ok) std::puts("FAILED: expected at least 15, at most 1, at least 8");
  return ok ? 0 : 1;
}

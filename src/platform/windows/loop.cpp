// The main loop on Windows: GetMessage on the main thread's message queue, with no timer. Jobs
// and changes of the modifier flags post one wake-up message to the queue; the tick runs once per
// change (see startRepeatingTimer in platform.h), so the thread sleeps while nothing happens.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace platform {
namespace {

constexpr UINT kWake = WM_APP + 1;

DWORD mainThread = 0;
std::mutex jobsLock;
std::deque<std::function<void()>> jobs;  // guarded by jobsLock
bool wakePosted = false;                 // guarded by jobsLock: a kWake message is in the queue

void (*timerTick)() = nullptr;
bool stopRequested = false;  // main thread only

void wake() {
  {
    std::lock_guard lock(jobsLock);
    if (wakePosted) return;
    wakePosted = true;
  }
  PostThreadMessageW(mainThread, kWake, 0, 0);
}

}  // namespace

void win::wakeForTick() { wake(); }

void prepareStreams() {
  // Whatever the C runtime still writes (--version, --help, --check) goes out byte for byte.
  _setmode(_fileno(stdout), _O_BINARY);
  std::setbuf(stdout, nullptr);
  // No dialog box for a crash or a missing drive: a background helper has nobody to click it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The main thread's message queue exists from here on, so that no posted wake-up is lost.
  mainThread = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

void postJob(std::function<void()> job) {
  {
    std::lock_guard lock(jobsLock);
    jobs.push_back(std::move(job));
  }
  wake();
}

// The interval is the macOS poll's; here the hook thread says when to tick.
void startRepeatingTimer(std::int64_t, void (*tick)()) {
  timerTick = tick;
  win::startInput();
}

// Ticks come on change only: with nothing watched, a change costs one tick that does nothing.
void setTicking(bool) {}

void runMainLoop() {
  MSG msg;
  while (!stopRequested) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) break;  // WM_QUIT, or a queue that is gone
    if (msg.message != kWake) {
      DispatchMessageW(&msg);
      continue;
    }
    {
      std::lock_guard lock(jobsLock);
      wakePosted = false;
    }
    // Every change of the flags published so far, each ticked on its own, before each job: a
    // command that comes after a key press is answered after the press is seen.
    while (!stopRequested) {
      while (win::takeChange())
        if (timerTick) timerTick();
      std::function<void()> job;
      {
        std::lock_guard lock(jobsLock);
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
}

void stopMainLoop() { stopRequested = true; }

}  // namespace platform

// The main loop on Linux: a poll on one eventfd with the tick's deadline as its timeout.
//
// An idle tick costs one system call, as a bare sleep would. libatspi attaches its bus
// connections to GLib's default context, and GLib's own loop would poll all of them on every
// 12 ms tick; its calls wait for their replies on the connection itself and need no loop, so the
// default context is only drained here, four times a second, of what arrives unasked (signals the
// buses send; left alone they would pile up in the bus daemon).
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr std::int64_t kDrainNs = 250'000'000;

std::int64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int wakeFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

std::mutex jobsLock;
std::deque<std::function<void()>> jobs;  // guarded by jobsLock

void (*timerTick)() = nullptr;
std::int64_t timerIntervalNs = 0;
bool stopRequested = false;  // main thread only

}  // namespace

void prepareStreams() {
  std::setbuf(stdout, nullptr);
  // A host that closes our output must not end us with SIGPIPE: writes then fail with EPIPE and
  // the message is dropped like any other unwritable one. (A disposition, not a handler.)
  std::signal(SIGPIPE, SIG_IGN);
  // GLib and libatspi print warnings; standard error stays silent.
  g_log_set_writer_func(
      [](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
      nullptr, nullptr);
  g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
}

void postJob(std::function<void()> job) {
  bool wasEmpty;
  {
    std::lock_guard lock(jobsLock);
    wasEmpty = jobs.empty();
    jobs.push_back(std::move(job));
  }
  if (wasEmpty) {
    const std::uint64_t one = 1;
    while (write(wakeFd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void startRepeatingTimer(std::int64_t intervalMs, void (*tick)()) {
  timerTick = tick;
  timerIntervalNs = intervalMs * 1'000'000;
}

void runMainLoop() {
  std::int64_t nextTick = monotonicNs();  // the first tick as soon as the loop runs
  std::int64_t nextDrain = nextTick + kDrainNs;
  while (!stopRequested) {
    bool pending;
    {
      std::lock_guard lock(jobsLock);
      pending = !jobs.empty();
    }
    std::int64_t now = monotonicNs();
    std::int64_t wait = pending ? 0 : std::min(nextDrain, timerTick ? nextTick : nextDrain) - now;
    if (wait > 0) {
      const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                             static_cast<long>(wait % 1'000'000'000)};
      pollfd p{wakeFd(), POLLIN, 0};
      if (ppoll(&p, 1, &timeout, nullptr) > 0) {
        std::uint64_t count;
        while (read(wakeFd(), &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
      now = monotonicNs();
    }
    if (timerTick && now >= nextTick) {
      timerTick();
      // From the moment it ran, so that overdue ticks merge into this one.
      nextTick = monotonicNs() + timerIntervalNs;
    }
    if (now >= nextDrain) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      nextDrain = monotonicNs() + kDrainNs;
    }
    // One job per turn, so that a flood of commands still lets the tick in between.
    std::function<void()> job;
    {
      std::lock_guard lock(jobsLock);
      if (!jobs.empty()) {
        job = std::move(jobs.front());
        jobs.pop_front();
      }
    }
    if (job) job();
  }
}

void stopMainLoop() { stopRequested = true; }

}  // namespace platform

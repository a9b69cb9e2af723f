// The main loop on Linux is GLib's: AT-SPI is built on it and needs its messages drained on the
// thread that makes the accessibility calls, which is the main thread.
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/platform.h"

namespace platform {
namespace {

GMainLoop* loop() {
  static GMainLoop* l = g_main_loop_new(nullptr, FALSE);
  return l;
}

std::mutex jobsLock;
std::deque<std::function<void()>> jobs;
bool jobSourceAttached = false;  // guarded by jobsLock

// One job per dispatch, so that a flood of commands still lets the timer in between.
gboolean runOneJob(gpointer) {
  std::function<void()> job;
  {
    std::lock_guard lock(jobsLock);
    if (jobs.empty()) {
      jobSourceAttached = false;
      return G_SOURCE_REMOVE;
    }
    job = std::move(jobs.front());
    jobs.pop_front();
  }
  job();
  return G_SOURCE_CONTINUE;
}

void (*timerTick)() = nullptr;
guint timerInterval = 0;

gboolean repeatTick(gpointer) {
  timerTick();
  return G_SOURCE_CONTINUE;
}

gboolean firstTick(gpointer) {
  timerTick();
  // A GLib timeout computes its next deadline from the moment it ran: overdue ticks merge.
  g_timeout_add_full(G_PRIORITY_DEFAULT, timerInterval, repeatTick, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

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
  std::lock_guard lock(jobsLock);
  jobs.push_back(std::move(job));
  if (!jobSourceAttached) {
    jobSourceAttached = true;
    // g_idle_add_full attaches to the default context, which is safe from any thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, runOneJob, nullptr, nullptr);
  }
}

void startRepeatingTimer(std::int64_t intervalMs, void (*tick)()) {
  timerTick = tick;
  timerInterval = static_cast<guint>(intervalMs);
  g_idle_add_full(G_PRIORITY_DEFAULT, firstTick, nullptr, nullptr);
}

void runMainLoop() { g_main_loop_run(loop()); }

void stopMainLoop() { g_main_loop_quit(loop()); }

}  // namespace platform

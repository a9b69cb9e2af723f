// The main loop on Linux: one poll on an eventfd and on the descriptors of GLib's default context,
// where the bus connections and the Wayland display are watched, with no timeout of its own. Without GLib (no library
// that needs it can be used then: AT-SPI, D-Bus, Wayland) the poll is on the eventfd alone.
//
// Nothing here runs on a clock. Jobs and changes of the modifier flags write the eventfd; the
// tick runs once per change (see startRepeatingTimer in platform.h); what the buses send unasked
// is dispatched as it arrives, so it never piles up in the bus daemon. While nothing happens the
// thread sleeps in poll for as long as GLib's own timeouts allow, which is for ever when it has
// none.
#include "platform/linux/loop.h"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/linux/dl/dl.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/platform.h"

namespace platform {
namespace {

int wakeFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void wake() {
  const std::uint64_t one = 1;
  while (write(wakeFd(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::mutex jobsLock;
std::deque<std::function<void()>> jobs;  // guarded by jobsLock
std::atomic<bool> tickWanted{false};

void (*timerTick)() = nullptr;
bool stopRequested = false;  // main thread only
volatile std::sig_atomic_t endingSignal = 0;

}  // namespace

void loop::wakeForTick() {
  if (!tickWanted.exchange(true)) wake();
}

void loop::endLoopOnSignals() {
  struct sigaction action {};
  action.sa_handler = [](int signal) {
    endingSignal = signal;
    wake();  // write(2): safe in a handler
  };
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaction(signal, &action, nullptr);
}

void prepareStreams() {
  std::setbuf(stdout, nullptr);
  // A host that closes our output must not end us with SIGPIPE: writes then fail with EPIPE and
  // the message is dropped like any other unwritable one. (A disposition, not a handler.)
  std::signal(SIGPIPE, SIG_IGN);
  // GLib prints warnings; standard error stays silent.
  if (!dl::use({dl::Lib::glib})) return;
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
  if (wasEmpty) wake();
}

// The interval is the macOS poll's; here the input thread says when to tick.
void startRepeatingTimer(std::int64_t, void (*tick)()) {
  timerTick = tick;
  input_sources::startInput();
}

// Ticks come on change only: with nothing watched, a change costs one tick that does nothing.
void setTicking(bool) {}

void runMainLoop() {
  const bool glib = dl::use({dl::Lib::glib});
  GMainContext* context = glib ? g_main_context_default() : nullptr;
  if (glib) g_main_context_acquire(context);
  // Slot 0 is the eventfd; GLib's descriptors follow. GPollFD is struct pollfd on Unix.
  std::vector<GPollFD> fds(16);
  bool moreChanges = false;  // written by takeChange
  while (!stopRequested && !endingSignal) {
    gint priority = 0;
    gint timeoutMs = -1;
    gint n = 0;
    if (glib) {
      g_main_context_prepare(context, &priority);
      while ((n = g_main_context_query(context, priority, &timeoutMs, fds.data() + 1,
                                       static_cast<gint>(fds.size() - 1))) >=
             static_cast<gint>(fds.size()))
        fds.resize(static_cast<std::size_t>(n) * 2);
    }
    fds[0] = GPollFD{wakeFd(), G_IO_IN, 0};
    bool pending = tickWanted.load();
    if (!pending) {
      std::lock_guard lock(jobsLock);
      pending = !jobs.empty();
    }
    const gint waitMs = pending ? 0 : timeoutMs;
    int ready;
    if (glib) {
      ready = g_poll(fds.data(), static_cast<guint>(n) + 1, waitMs);
    } else {
      pollfd p{wakeFd(), POLLIN, 0};
      ready = ::poll(&p, 1, waitMs);
      fds[0].revents = static_cast<gushort>(p.revents);
    }
    if (ready > 0 && fds[0].revents) {
      std::uint64_t count;
      while (read(wakeFd(), &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (glib && g_main_context_check(context, priority, fds.data() + 1, n))
      g_main_context_dispatch(context);

    // Every change of the flags published so far, each ticked on its own, before the next job:
    // a command that comes after a key press is answered after the press is seen.
    if (tickWanted.exchange(false)) {
      while (input_sources::takeChange(moreChanges) && timerTick) {
        timerTick();
        if (!moreChanges) break;
      }
    }
    // One job per turn, so that a flood of commands still lets the ticks in between.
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
  if (glib) g_main_context_release(context);
  window_sources::release();
  if (const int signal = endingSignal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

void stopMainLoop() { stopRequested = true; }

}  // namespace platform

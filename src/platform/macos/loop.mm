// The main loop on macOS: jobs and the timer run on the main dispatch queue, and the main run
// loop serves that queue. The run loop must keep turning: AppKit refreshes the workspace's
// frontmost application, and delivers its notifications, only on its turns.
//
// The helper never runs NSApplication, whose event loop would drain an autorelease pool on every
// turn; each job and each tick gets a pool of its own instead, or whatever AppKit, CoreGraphics
// and the Accessibility API autorelease inside them would pile up for the life of the process.
// So does every call made outside them (at start, and postJob on the reader's thread): a thread
// with no pool leaks what is autoreleased on it.
#include <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "platform/macos/cf.h"
#include "platform/macos/wake.h"
#include "platform/platform.h"

namespace platform {
namespace {

bool stopRequested = false;  // main thread only
void (*timerTick)() = nullptr;

// The poll timer. Under ARC a dispatch source is an Objective-C object: one held only in a local
// is released when the function returns, and libdispatch never calls the handler of a released
// source. So it is held here, strongly, and this is never destroyed: releasing a suspended source
// ends the process, and the timer is wanted until the process ends. Main thread only.
struct Timer {
  dispatch_source_t source = nil;
  // The App Nap opt-out, held exactly while the timer runs.
  id<NSObject> activity = nil;
  // Whether the source runs: it is created inactive, and every dispatch_suspend must be matched
  // by one dispatch_resume (resuming a source that runs ends the process).
  bool running = false;
};
Timer& timer = *new Timer;

void runJob(void* context) {
  @autoreleasepool {
    const std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(context));
    (*job)();
  }
}

void runTick(void*) {
  @autoreleasepool {
    timerTick();
  }
}

void neverCalled(CFRunLoopTimerRef, void*) {}

// A double tap is wanted exactly while the host is hidden, and then App Nap and timer coalescing
// may stretch a background process's timers well past 12 ms, which would move the hold and
// double-tap limits. A user-initiated activity keeps the process out of App Nap while idle
// system sleep stays allowed (latency-critical is meant for recording audio or video); it is held
// only while the timer runs, so that a helper with no key watched naps like any idle process.
void beginActivity() {
  timer.activity = [[NSProcessInfo processInfo]
      beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep
                        reason:@"Timing modifier-key taps"];
}

void endActivity() {
  [[NSProcessInfo processInfo] endActivity:timer.activity];
  timer.activity = nil;
}

}  // namespace

void prepareStreams() {
  std::setbuf(stdout, nullptr);
  // A host that closes our output must not end us with SIGPIPE: writes then fail with EPIPE and
  // the message is dropped like any other unwritable one. (A disposition, not a handler.)
  std::signal(SIGPIPE, SIG_IGN);
}

void postJob(std::function<void()> job) {
  // Called on the reader's thread, which has no pool of its own: under ARC the main queue comes
  // autoreleased unless the compiler optimises that away.
  @autoreleasepool {
    // The main queue is serial and first-in first-out: jobs run in the order posted.
    dispatch_async_f(dispatch_get_main_queue(), new std::function<void()>(std::move(job)), runJob);
  }
}

void startRepeatingTimer(std::int64_t intervalMs, void (*tick)()) {
  @autoreleasepool {
    timerTick = tick;
    // The strict timer asks for the 2 ms leeway to be kept rather than widened. A dispatch timer
    // merges firings it could not deliver in time, and those of a time it was suspended into one.
    timer.source = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, DISPATCH_TIMER_STRICT,
                                          dispatch_get_main_queue());
    dispatch_source_set_timer(timer.source, dispatch_time(DISPATCH_TIME_NOW, 0),
                              static_cast<std::uint64_t>(intervalMs) * NSEC_PER_MSEC,
                              2 * NSEC_PER_MSEC);
    dispatch_source_set_event_handler_f(timer.source, runTick);
    beginActivity();
    timer.running = true;
    dispatch_resume(timer.source);  // sources start inactive: the first resume activates one
  }
}

void setTicking(bool wanted) {
  if (!timer.source || wanted == timer.running) return;
  timer.running = wanted;
  @autoreleasepool {
    if (wanted) {
      beginActivity();
      dispatch_resume(timer.source);
    } else {
      dispatch_suspend(timer.source);
      endActivity();
    }
  }
}

void runMainLoop() {
  @autoreleasepool {
    macos::wakeTreesOnActivation();
  }
  // A run loop with neither sources nor timers returns at once; this timer keeps it running and
  // never fires.
  const cf::Ref<CFRunLoopTimerRef> keepAlive(CFRunLoopTimerCreate(
      kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 1e10, 1e10, 0, 0, neverCalled, nullptr));
  CFRunLoopAddTimer(CFRunLoopGetMain(), keepAlive.get(), kCFRunLoopCommonModes);
  while (!stopRequested)
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
  CFRunLoopRemoveTimer(CFRunLoopGetMain(), keepAlive.get(), kCFRunLoopCommonModes);
}

void stopMainLoop() {
  stopRequested = true;
  CFRunLoopStop(CFRunLoopGetMain());
}

}  // namespace platform

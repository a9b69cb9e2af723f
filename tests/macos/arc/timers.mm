// Timers made right and wrong, and jobs posted with a pool and without, for arc_check.py: it
// must flag every function named released* or unpooled* and none named kept* or pooled*, or it
// would not catch the faults these make.
#include <dispatch/dispatch.h>

#include <cstdio>

namespace {

void fire(void*) {}

dispatch_source_t kept = nil;

}  // namespace

// The source lives in a local: ARC releases it after the resume, on the way out.
void releasedAtReturn() {
  const dispatch_source_t timer = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_TIMER, 0, DISPATCH_TIMER_STRICT, dispatch_get_main_queue());
  dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, 0), 12 * NSEC_PER_MSEC,
                            2 * NSEC_PER_MSEC);
  dispatch_source_set_event_handler_f(timer, fire);
  dispatch_resume(timer);
}

// The same, with work after the resume: the release comes after a call, on one branch.
void releasedAfterMoreWork(bool say) {
  const dispatch_source_t timer = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_TIMER, 0, DISPATCH_TIMER_STRICT, dispatch_get_main_queue());
  dispatch_source_set_event_handler_f(timer, fire);
  dispatch_resume(timer);
  if (say) std::puts("started");
}

// Held in a strong global: nothing is released after the resume.
void keptInAGlobal() {
  kept = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, DISPATCH_TIMER_STRICT,
                                dispatch_get_main_queue());
  dispatch_source_set_event_handler_f(kept, fire);
  dispatch_resume(kept);
}

// The main queue comes autoreleased under ARC: with no pool around, on a thread with none, it
// leaks.
void unpooledPost(void* context) { dispatch_async_f(dispatch_get_main_queue(), context, fire); }

void pooledPost(void* context) {
  @autoreleasepool {
    dispatch_async_f(dispatch_get_main_queue(), context, fire);
  }
}

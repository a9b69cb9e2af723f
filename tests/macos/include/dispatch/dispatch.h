// Stand-in for syntax checks on Linux; see ../README.md. From Apple's Dispatch reference and the
// public headers of Apple's libdispatch (dispatch/object.h, queue.h, source.h, time.h).
//
// As in the SDK, every dispatch object is an Objective-C object when the file is Objective-C
// (see os/object.h), so that ARC manages sources and queues, and a pointer to an opaque struct
// in C++. The main queue is a global object that dispatch_get_main_queue, an inline function,
// hands out at +0: under ARC its return goes through the autorelease machinery when the call is
// not optimised away.
#pragma once
#include <os/object.h>
#include <stdint.h>

#if OS_OBJECT_USE_OBJC
OS_OBJECT_DECL_CLASS(dispatch_object);
#define DISPATCH_DECL(name) OS_OBJECT_DECL_SUBCLASS(name, dispatch_object)
#define DISPATCH_DECL_SUBCLASS(name, base) OS_OBJECT_DECL_SUBCLASS(name, base)
#define DISPATCH_GLOBAL_OBJECT(type, object) ((OS_OBJECT_BRIDGE type) & (object))
#else
typedef struct dispatch_object_s {
} * dispatch_object_t;
// clang-format off
#define DISPATCH_DECL(name) typedef struct name##_s : public dispatch_object_s {} * name##_t
#define DISPATCH_DECL_SUBCLASS(name, base) typedef struct name##_s : public base##_s {} * name##_t
// clang-format on
#define DISPATCH_GLOBAL_OBJECT(type, object) (static_cast<type>(&(object)))
#endif
#define DISPATCH_RETURNS_RETAINED OS_OBJECT_RETURNS_RETAINED

DISPATCH_DECL(dispatch_queue);
DISPATCH_DECL_SUBCLASS(dispatch_queue_serial, dispatch_queue);
DISPATCH_DECL_SUBCLASS(dispatch_queue_main, dispatch_queue_serial);
DISPATCH_DECL(dispatch_source);

typedef const struct dispatch_source_type_s* dispatch_source_type_t;
typedef void (*dispatch_function_t)(void*);
typedef uint64_t dispatch_time_t;

#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_MSEC 1000000ull
#define DISPATCH_TIMER_STRICT 0x1

#ifdef __cplusplus
extern "C" {
#endif

extern struct dispatch_queue_s _dispatch_main_q;
extern const struct dispatch_source_type_s _dispatch_source_type_timer;
#define DISPATCH_SOURCE_TYPE_TIMER (&_dispatch_source_type_timer)

static inline __attribute__((always_inline)) dispatch_queue_main_t dispatch_get_main_queue(void) {
  return DISPATCH_GLOBAL_OBJECT(dispatch_queue_main_t, _dispatch_main_q);
}
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
DISPATCH_RETURNS_RETAINED dispatch_source_t dispatch_source_create(dispatch_source_type_t type,
                                                                   uintptr_t handle, uintptr_t mask,
                                                                   dispatch_queue_t queue);
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway);
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
// Sources start inactive; the first dispatch_resume activates one. Later, dispatch_suspend and
// dispatch_resume must balance: resuming an object that is not suspended ends the process, and
// so does releasing the last reference to a suspended (or inactive) one.
void dispatch_resume(dispatch_object_t object);
void dispatch_suspend(dispatch_object_t object);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

#ifdef __cplusplus
}
#endif

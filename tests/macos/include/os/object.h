// Stand-in for syntax checks on Linux; see ../README.md. From Apple's os/object.h (libdispatch's
// public header): how libSystem's objects (dispatch queues and sources among them) are declared.
//
// Built as Objective-C for macOS they are Objective-C objects (OS_OBJECT_USE_OBJC is 1): a
// protocol per type, the type a pointer to an NSObject adopting it, so that ARC retains and
// releases them like any object: a source held only in a local is released when the local goes.
// Built as C++ they are pointers to opaque structs that nothing retains.
#pragma once

#ifndef OS_OBJECT_USE_OBJC
#ifdef __OBJC__
#define OS_OBJECT_USE_OBJC 1
#else
#define OS_OBJECT_USE_OBJC 0
#endif
#endif

#if OS_OBJECT_USE_OBJC
#import <objc/NSObject.h>
#define OS_OBJECT_CLASS(name) OS_##name
// clang-format off
#define OS_OBJECT_DECL_PROTOCOL(name, ...) \
  @protocol OS_OBJECT_CLASS(name) __VA_ARGS__ @end
#define OS_OBJECT_DECL_IMPL(name, ...)       \
  OS_OBJECT_DECL_PROTOCOL(name, __VA_ARGS__) \
  typedef NSObject<OS_OBJECT_CLASS(name)>* name##_t
// clang-format on
#define OS_OBJECT_DECL(name) OS_OBJECT_DECL_IMPL(name, <NSObject>)
#define OS_OBJECT_DECL_SUBCLASS(name, super) OS_OBJECT_DECL_IMPL(name, <OS_OBJECT_CLASS(super)>)
#define OS_OBJECT_DECL_CLASS(name) OS_OBJECT_DECL(name)
#define OS_OBJECT_RETURNS_RETAINED __attribute__((__ns_returns_retained__))
#if __has_feature(objc_arc)
#define OS_OBJECT_BRIDGE __bridge
#else
#define OS_OBJECT_BRIDGE
#endif
#else
#define OS_OBJECT_RETURNS_RETAINED
#define OS_OBJECT_BRIDGE
#endif

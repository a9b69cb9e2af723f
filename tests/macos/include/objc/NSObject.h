// Stand-in for syntax checks on Linux; see ../README.md. From Apple's Objective-C runtime
// reference: the root class and protocol every Objective-C object in the SDK derives from.
#pragma once

// BOOL is bool on arm64 and a signed char on x86_64.
#if defined(__arm64__) || defined(__aarch64__)
typedef bool BOOL;
#else
typedef signed char BOOL;
#endif
#define YES ((BOOL)1)
#define NO ((BOOL)0)
#ifndef nil
#define nil nullptr
#endif

@protocol NSObject
@end

__attribute__((objc_root_class))
@interface NSObject<NSObject>
+ (instancetype)alloc;
- (instancetype)init;
@end

// Stand-in for syntax checks on Linux; see ../README.md. From Apple's Foundation reference.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#import <objc/NSObject.h>

typedef double NSTimeInterval;
#ifndef nil
#define nil nullptr
#endif

typedef uint64_t NSActivityOptions;
enum : NSActivityOptions {
  NSActivityIdleSystemSleepDisabled = (1ULL << 20),
  NSActivityUserInitiated = (0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled),
  NSActivityUserInitiatedAllowingIdleSystemSleep =
      (NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled),
};


@interface NSString : NSObject
@end

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
@property(readonly) NSTimeInterval systemUptime;
- (id<NSObject>)beginActivityWithOptions:(NSActivityOptions)options reason:(NSString*)reason;
@end

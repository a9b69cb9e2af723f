// Stand-in for syntax checks on Linux; see ../README.md. From Apple's Foundation reference.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

typedef double NSTimeInterval;

__attribute__((objc_root_class))
@interface NSObject
@end

@interface NSString : NSObject
@end

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
@property(readonly) NSTimeInterval systemUptime;
@end

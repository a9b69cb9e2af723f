// Stand-in for syntax checks on Linux; see ../README.md. From Apple's AppKit reference.
#pragma once
#import <Foundation/Foundation.h>
#include <sys/types.h>

@interface NSRunningApplication : NSObject
@property(readonly, copy) NSString* localizedName;
@property(readonly, copy) NSString* bundleIdentifier;
@property(readonly) pid_t processIdentifier;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, strong) NSRunningApplication* frontmostApplication;
@end

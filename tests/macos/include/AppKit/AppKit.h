// Stand-in for syntax checks on Linux; see ../README.md. From Apple's AppKit reference.
#pragma once
#import <Foundation/Foundation.h>
#include <sys/types.h>

@interface NSRunningApplication : NSObject
+ (instancetype)runningApplicationWithProcessIdentifier:(pid_t)pid;
@property(readonly, copy) NSURL* bundleURL;
@property(readonly, copy) NSString* localizedName;
@property(readonly, copy) NSString* bundleIdentifier;
@property(readonly) pid_t processIdentifier;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, strong) NSRunningApplication* frontmostApplication;
// Posts the workspace's notifications on the main thread.
@property(readonly, strong) NSNotificationCenter* notificationCenter;
@end

// C names, as AppKit declares them (APPKIT_EXTERN).
#ifdef __cplusplus
extern "C" {
#endif
extern NSNotificationName const NSWorkspaceDidActivateApplicationNotification;
// userInfo key of the workspace's application notifications: the NSRunningApplication.
extern NSString* const NSWorkspaceApplicationKey;
#ifdef __cplusplus
}
#endif

// Stand-in for syntax checks on Linux; see ../README.md. From Apple's Foundation reference.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#import <objc/NSObject.h>

typedef double NSTimeInterval;

typedef uint64_t NSActivityOptions;
enum : NSActivityOptions {
  NSActivityIdleSystemSleepDisabled = (1ULL << 20),
  NSActivityUserInitiated = (0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled),
  NSActivityUserInitiatedAllowingIdleSystemSleep =
      (NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled),
};

@interface NSString : NSObject
@end

@interface NSError : NSObject
@end

@interface NSURL : NSObject
- (NSURL*)URLByAppendingPathComponent:(NSString*)pathComponent;
- (BOOL)checkResourceIsReachableAndReturnError:(NSError**)error;
@end

@interface NSDictionary<KeyType, ObjectType> : NSObject
- (ObjectType)objectForKeyedSubscript:(KeyType)key;
@end

typedef NSString* NSNotificationName;

@interface NSNotification : NSObject
@property(readonly, copy) NSNotificationName name;
@property(readonly, copy) NSDictionary* userInfo;
@end

// Since macOS 10.11 the center keeps no strong reference to an observer added with a selector,
// and stops sending to one that is deallocated: the observer's owner keeps it alive.
@interface NSNotificationCenter : NSObject
- (void)addObserver:(id)observer
           selector:(SEL)aSelector
               name:(NSNotificationName)aName
             object:(id)anObject;
@end

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
@property(readonly) NSTimeInterval systemUptime;
- (id<NSObject>)beginActivityWithOptions:(NSActivityOptions)options reason:(NSString*)reason;
- (void)endActivity:(id<NSObject>)activity;
@end

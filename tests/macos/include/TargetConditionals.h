// Stand-in for syntax checks on Linux; see README.md. Apple's TargetConditionals.h, as it reads
// for a Mac: the platform macros that portable headers (GoogleTest's) test.
#pragma once
#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_TV 0
#define TARGET_OS_WATCH 0
#define TARGET_OS_SIMULATOR 0
#define TARGET_OS_EMBEDDED 0

// Stand-in for syntax checks on Linux; see README.md. GoogleTest includes Apple's
// AvailabilityMacros.h on Apple and uses none of its macros.
#pragma once
#define MAC_OS_X_VERSION_MIN_REQUIRED 110000

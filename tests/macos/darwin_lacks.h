// Included before every source that the syntax check compiles as macOS code on Linux: the Linux
// and glibc names that macOS's C library does not have, declared by Linux's headers here and then
// made unusable, so that code built on Apple that uses one fails as it would against the SDK.
// (Linux-only headers stand in tests/macos/include as files that fail, as <malloc.h> does.)
#pragma once
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#undef TIMER_ABSTIME
// clang-format off
#pragma GCC poison clock_nanosleep TIMER_ABSTIME pipe2 dup3 eventfd timerfd_create epoll_create1 epoll_wait malloc_usable_size
// clang-format on

// What /proc tells about another process of the session. Each call reads afresh; any process may
// end between two calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace platform::process {

// The start time in clock ticks since boot, or 0 if there is no such process. With the pid it
// names one process: a pid is reused, a start time with it is not.
unsigned long long startTime(std::int32_t pid);

// The parent's process id, or 0 if there is no such process.
std::int32_t parentOf(std::int32_t pid);

// Whether a file whose path holds one of `names` is mapped into the process (a shared library
// loaded); nothing when the map cannot be read.
std::optional<bool> maps(std::int32_t pid, std::initializer_list<const char*> names);

// Whether the process was started with the environment entry `entry` ("NAME=value"); false when
// its environment cannot be read.
bool startedWith(std::int32_t pid, std::string_view entry);

}  // namespace platform::process

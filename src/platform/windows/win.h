// What the Windows backend's files share: owning handles, UTF-16 text, and the hand-over between
// the input thread and the main loop.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::win {

// A kernel handle closed when its holder goes.
class Handle {
public:
  Handle() noexcept = default;
  explicit Handle(HANDLE h) noexcept : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  explicit operator bool() const noexcept { return h_ != nullptr; }
  HANDLE get() const noexcept { return h_; }

private:
  HANDLE h_ = nullptr;
};

// Well-formed UTF-8 from UTF-16 (a lone surrogate becomes U+FFFD).
std::string narrow(std::wstring_view s);

// A window's class name ("" when it is gone).
std::wstring className(HWND w);

// The window's title as the system keeps it: never a message to its thread, so a hung
// application cannot hold the caller.
std::wstring windowTitle(HWND w);

// A window handle as the number the snapshot reports, and back. Window handles are 32-bit
// values on every Windows, shared by 32- and 64-bit processes.
inline std::int64_t windowNumber(HWND w) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(w)));
}

// The process's full image path ("" when it cannot be read).
std::wstring imagePath(DWORD pid);

// ---- Input thread and main loop (input.cpp, loop.cpp) ----

// Any thread: a change of the flags waits; the main loop ticks as soon as it can.
void wakeForTick();

// Main thread, once: starts the thread that holds the low-level hooks.
void startInput();

// Main thread: makes modifierFlags() report the oldest change not yet ticked. False when no change
// waits.
bool takeChange();

// Main thread: whether the hooks are in place, for a person.
std::string describeInput();

}  // namespace platform::win

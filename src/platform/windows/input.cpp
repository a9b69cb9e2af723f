// The input probes on Windows: low-level keyboard and mouse hooks on a thread of their own with its
// own message loop. The system calls a hook procedure before any application sees the event and
// waits for it, so a slow one stalls every application's input: the procedures only record the
// change, queue it and return. Events that programs inject (SendInput) count like the user's.
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/input_state.h"
#include "platform/platform.h"
#include "platform/windows/win.h"

namespace platform {
namespace {

// Which modifier keys are down, one bit a virtual key in kModifierKeys's order; hook thread only.
struct ModifierKey {
  DWORD vk;
  std::uint64_t flag;
};
constexpr ModifierKey kModifierKeys[] = {
    {VK_LSHIFT, kShiftFlag},     {VK_RSHIFT, kShiftFlag},     {VK_SHIFT, kShiftFlag},
    {VK_LCONTROL, kControlFlag}, {VK_RCONTROL, kControlFlag}, {VK_CONTROL, kControlFlag},
    {VK_LMENU, kOptionFlag},     {VK_RMENU, kOptionFlag},     {VK_MENU, kOptionFlag},
    {VK_LWIN, kCommandFlag},     {VK_RWIN, kCommandFlag},
};
unsigned held = 0;

std::atomic<bool> hooked{false};
std::string inputReport = "none: the hooks were not set";  // written before `hooked` is set

std::uint64_t flagsOf(unsigned bits) {
  std::uint64_t f = 0;
  for (std::size_t i = 0; i < std::size(kModifierKeys); ++i)
    if (bits & (1u << i)) f |= kModifierKeys[i].flag;
  return f;
}

void publish(std::uint64_t f) {
  if (input_state::publishFlags(input_state::process(), f)) win::wakeForTick();
}

void stamp(input_state::Press kind) { input_state::stamp(input_state::process(), kind, now()); }

LRESULT CALLBACK keyboardHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    const bool up = (k->flags & LLKHF_UP) != 0 || wp == WM_KEYUP || wp == WM_SYSKEYUP;
    int index = -1;
    for (std::size_t i = 0; i < std::size(kModifierKeys); ++i)
      if (kModifierKeys[i].vk == k->vkCode) index = static_cast<int>(i);
    if (index >= 0) {
      held = up ? held & ~(1u << index) : held | (1u << index);
      publish(flagsOf(held));
    } else if (!up) {
      stamp(input_state::Press::key);
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK mouseHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION) {
    switch (wp) {
    case WM_LBUTTONDOWN:
      stamp(input_state::Press::left);
      break;
    case WM_RBUTTONDOWN:
      stamp(input_state::Press::right);
      break;
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
      stamp(input_state::Press::other);
      break;
    default:  // moves and wheels are no presses
      break;
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

// The hook thread: sets both hooks, then serves its message queue, through which the system calls
// the hook procedures, for the life of the process.
void hookThread() {
  // A key already held now is taken as the starting point, never seen pressed.
  for (std::size_t i = 0; i < std::size(kModifierKeys); ++i)
    if (GetAsyncKeyState(static_cast<int>(kModifierKeys[i].vk)) & 0x8000) held |= 1u << i;
  input_state::settleFlags(input_state::process(), flagsOf(held));
  const HINSTANCE self = GetModuleHandleW(nullptr);
  const HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardHook, self, 0);
  const HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, self, 0);
  if (keyboard && mouse)
    inputReport = "low-level keyboard and mouse hooks (every application's keys and buttons)";
  else if (keyboard)
    inputReport = "a low-level keyboard hook; the mouse hook failed (error " +
                  std::to_string(GetLastError()) + "): clicks between taps go unnoticed";
  else
    inputReport =
        "none: the keyboard hook could not be set (error " + std::to_string(GetLastError()) + ")";
  hooked.store(true);
  hooked.notify_all();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    DispatchMessageW(&msg);
}

}  // namespace

void win::startInput() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread(hookThread).detach(); });
}

std::string win::describeInput() {
  startInput();
  hooked.wait(false);
  return inputReport;
}

bool win::takeChange() {
  bool more;
  return input_state::takeChange(input_state::process(), more);
}

double now() {
  static const double period = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1.0 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const double t = static_cast<double>(c.QuadPart) * period;
  return t > 0 ? t : 1e-9;
}

std::uint64_t modifierFlags() { return input_state::tickedFlags(input_state::process()); }

double secondsSinceLastEventType(std::uint32_t type) {
  return input_state::secondsSince(input_state::process(), type, now());
}

}  // namespace platform

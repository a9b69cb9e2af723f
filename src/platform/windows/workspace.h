// The foreground window as the Windows backend's accessibility route and the workspace read it.
#pragma once

#include "platform/windows/win.h"

namespace platform::workspace {

// The top-level window that has the foreground, or null when there is none or it belongs to the
// shell (the desktop, the taskbar).
HWND foreground();

// A window a person would call one: visible, owned by no other window, not cloaked (a window of
// another virtual desktop, a suspended store application), not a tool window.
bool isOrdinaryWindow(HWND w);

// True the first time it is asked of a process (known by its id and creation time, so that a
// reused id is a new process), false afterwards. Main thread.
bool firstMeeting(DWORD pid);

}  // namespace platform::workspace

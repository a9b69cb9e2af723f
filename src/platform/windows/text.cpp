// Text and process facts the other files of the Windows backend read.
#include <string>

#include "platform/utf8.h"
#include "platform/windows/win.h"

namespace platform::win {

std::string narrow(std::wstring_view s) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf8::fromUtf16(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

std::wstring className(HWND w) {
  wchar_t name[256];
  const int n = GetClassNameW(w, name, 256);
  return n > 0 ? std::wstring(name, static_cast<std::size_t>(n)) : std::wstring();
}

std::wstring windowTitle(HWND w) {
  // InternalGetWindowText reads the title the system keeps; GetWindowTextW would send
  // WM_GETTEXT to a window of this process, and the helper has none anyway.
  std::wstring title(512, L'\0');
  for (;;) {
    const int n = InternalGetWindowText(w, title.data(), static_cast<int>(title.size()));
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) + 1 < title.size()) {
      title.resize(static_cast<std::size_t>(n));
      return title;
    }
    if (title.size() >= 1 << 20) return title.substr(0, static_cast<std::size_t>(n));
    title.resize(title.size() * 4);
  }
}

std::wstring imagePath(DWORD pid) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process.get(), 0, path.data(), &n)) {
      path.resize(n);
      return path;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace platform::win

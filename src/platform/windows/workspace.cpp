// The frontmost application (the foreground window's process) and the window list (EnumWindows,
// which gives top-level windows front to back).
#include "platform/windows/workspace.h"

#include <dwmapi.h>

#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

// What is read once per process: its name and identifier. A process is known by its id and its
// creation time, so that a reused id is never taken for the process that had it before.
struct KnownProcess {
  std::uint64_t created = 0;
  std::string name, bundle;
};
std::unordered_map<DWORD, KnownProcess> known;

std::uint64_t creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// One string of the executable's version resource, in its first language.
std::wstring versionString(const std::wstring& path, const wchar_t* key) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
  struct Translation {
    WORD language, codePage;
  };
  Translation* tr = nullptr;
  UINT trBytes = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr),
                      &trBytes) ||
      trBytes < sizeof(Translation))
    return {};
  wchar_t query[96];
  swprintf(query, 96, L"\\StringFileInfo\\%04x%04x\\%ls", tr->language, tr->codePage, key);
  wchar_t* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &chars) || !value)
    return {};
  std::wstring s(value, chars);
  while (!s.empty() && s.back() == L'\0')
    s.pop_back();
  return s;
}

// The application user model id of a packaged or self-declared application; Windows 8 and later.
std::wstring userModelId(HANDLE process) {
  using Fn = LONG(WINAPI*)(HANDLE, UINT32*, PWSTR);
  static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetApplicationUserModelId")));
  if (!fn) return {};
  wchar_t id[130];  // APPLICATION_USER_MODEL_ID_MAX_LENGTH
  UINT32 length = 130;
  if (fn(process, &length, id) != ERROR_SUCCESS || length == 0) return {};
  return std::wstring(id, length - 1);
}

const KnownProcess* processInfo(DWORD pid) {
  const win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return nullptr;
  const std::uint64_t created = creationTime(process.get());
  if (const auto it = known.find(pid); it != known.end() && it->second.created == created)
    return &it->second;
  const std::wstring path = win::imagePath(pid);
  if (path.empty()) return nullptr;
  if (known.size() >= 256) known.clear();  // processes come and go; forget them in one go
  KnownProcess& p = known[pid];
  p.created = created;
  std::wstring name = versionString(path, L"FileDescription");
  if (name.empty()) name = versionString(path, L"ProductName");
  if (name.empty()) {
    name = path.substr(path.find_last_of(L"\\/") + 1);
    if (const auto dot = name.find_last_of(L'.'); dot != std::wstring::npos && dot > 0)
      name.resize(dot);  // "notepad", not "notepad.exe"
  }
  p.name = win::narrow(name);
  const std::wstring id = userModelId(process.get());
  p.bundle = win::narrow(id.empty() ? path : id);
  return &p;
}

bool isCloaked(HWND w) {
  DWORD cloaked = 0;
  return SUCCEEDED(DwmGetWindowAttribute(w, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked;
}

}  // namespace

HWND workspace::foreground() {
  const HWND w = GetForegroundWindow();
  if (!w) return nullptr;
  const HWND root = GetAncestor(w, GA_ROOT);
  if (!root || root == GetDesktopWindow() || root == GetShellWindow()) return nullptr;
  // The desktop (shown while a window outside Wine has the focus), its icon layers and the
  // taskbar belong to the shell, not to an application.
  const std::wstring cls = win::className(root);
  if (cls == L"#32769" || cls == L"Progman" || cls == L"WorkerW" || cls == L"Shell_TrayWnd")
    return nullptr;
  return root;
}

bool workspace::isOrdinaryWindow(HWND w) {
  return IsWindowVisible(w) && !GetWindow(w, GW_OWNER) && !isCloaked(w) &&
         !(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
}

bool workspace::firstMeeting(DWORD pid) {
  static std::unordered_map<DWORD, std::uint64_t> met;  // a process's id to its creation time
  const win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  const std::uint64_t created = process ? creationTime(process.get()) : 0;
  if (const auto it = met.find(pid); it != met.end() && it->second == created) return false;
  if (met.size() >= 256) met.clear();  // processes come and go; forget them in one go
  met[pid] = created;
  return true;
}

std::optional<FrontApp> frontmostApplication() {
  const HWND w = workspace::foreground();
  if (!w) return std::nullopt;
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(w, &pid) || pid == 0) return std::nullopt;
  FrontApp app;
  app.pid = static_cast<std::int32_t>(pid);
  if (const KnownProcess* p = processInfo(pid)) {
    app.name = p->name;
    app.bundle = p->bundle;
  }
  return app;
}

std::optional<std::vector<WindowEntry>> windowList(std::int32_t ownerPid) {
  struct Walk {
    std::vector<WindowEntry> entries;
    DWORD pid;
  } walk{{}, static_cast<DWORD>(ownerPid)};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto& walk = *reinterpret_cast<Walk*>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        // Only the windows of the process looked for, each given whole.
        if (pid != walk.pid || !workspace::isOrdinaryWindow(w)) return TRUE;
        RECT r;
        if (!GetWindowRect(w, &r)) return TRUE;
        WindowEntry e;
        e.ownerPid = {Number::Kind::integer, static_cast<std::int64_t>(pid), 0};
        e.layer = {Number::Kind::integer, 0, 0};
        e.bounds = WindowEntry::BoundsKind::dictionary;
        e.width = {Number::Kind::integer, r.right - r.left, 0};
        e.height = {Number::Kind::integer, r.bottom - r.top, 0};
        e.number = {Number::Kind::integer, win::windowNumber(w), 0};
        walk.entries.push_back(e);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return std::move(walk.entries);
}

}  // namespace platform

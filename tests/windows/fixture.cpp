// A small Win32 program for the end-to-end tests under Wine.
//   fixture window TITLE   a window with an EDIT, a RichEdit and a password EDIT, each with some
//                          text, and a button (a focus that is no text control); prints
//                          "ready HWND PID" once it is shown.
//                          F6 moves the focus to the next control and prints "focus N"; F7
//                          prints "sel START END" of the focused control; F5 puts its message
//                          loop to sleep for 3 s (it prints "asleep" first), as a hung
//                          application.
//   fixture find TITLE     prints "HWND PID" of the top-level window with that title, or fails.
//   fixture kill TITLE     ends the process of the top-level window with that title.
//   fixture activate TITLE brings the top-level window with that title to the foreground; fails
//                          if it is not there within 5 s.
//                          A TITLE that ends in * names the first visible top-level window whose
//                          title starts with the rest.
//   fixture play STEP...   plays keys with SendInput: +KEY presses, -KEY releases, KEY taps, a
//                          number sleeps that many milliseconds. Keys: ctrl, win, shift, alt,
//                          space, home, end, return, f5, f6, f7, or a letter.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

HWND controls[4];
int focused = 0;

const wchar_t* const kTexts[] = {
    L"plain edit: Grüße, 世界",
    L"rich first line\r\nrich second line",
    L"hunter2",
};

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
  case WM_SETFOCUS:
    SetFocus(controls[focused]);
    return 0;
  case WM_DESTROY:
    PostQuitMessage(0);
    return 0;
  default:
    return DefWindowProcW(w, msg, wp, lp);
  }
}

std::wstring wide(const char* s) {
  std::wstring out(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), static_cast<int>(out.size()));
  out.resize(out.size() - 1);
  return out;
}

int window(const char* title) {
  LoadLibraryW(L"riched20.dll");
  const HINSTANCE self = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = self;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"FocustapFixture";
  RegisterClassW(&wc);
  const HWND top = CreateWindowExW(0, L"FocustapFixture", wide(title).c_str(), WS_OVERLAPPEDWINDOW,
                                   40, 40, 480, 320, nullptr, nullptr, self, nullptr);
  const wchar_t* classes[] = {L"Edit", L"RichEdit20W", L"Edit"};
  const DWORD styles[] = {ES_AUTOHSCROLL, ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                          ES_AUTOHSCROLL | ES_PASSWORD};
  for (int i = 0; i < 3; ++i)
    controls[i] = CreateWindowExW(WS_EX_CLIENTEDGE, classes[i], kTexts[i],
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | styles[i], 10, 10 + 90 * i,
                                  440, i == 1 ? 80 : 28, top, nullptr, self, nullptr);
  controls[3] = CreateWindowExW(0, L"Button", L"a button", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10,
                                230, 120, 28, top, nullptr, self, nullptr);
  ShowWindow(top, SW_SHOW);
  UpdateWindow(top);
  SetFocus(controls[0]);
  std::printf("ready %lu %lu\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(top)),
              GetCurrentProcessId());
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F5) {
      std::printf("asleep\n");
      std::fflush(stdout);
      Sleep(3000);
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F6) {
      focused = (focused + 1) % 4;
      SetFocus(controls[focused]);
      std::printf("focus %d\n", focused);
      std::fflush(stdout);
      continue;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F7) {
      DWORD start = 0, end = 0;
      SendMessageW(controls[focused], EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      std::printf("sel %lu %lu\n", start, end);
      std::fflush(stdout);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

HWND findWindow(const char* title) {
  std::wstring name = wide(title);
  if (name.empty() || name.back() != L'*') return FindWindowW(nullptr, name.c_str());
  name.pop_back();
  struct Search {
    std::wstring prefix;
    HWND found;
  } search{name, nullptr};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(lp);
        wchar_t text[512];
        const int n = GetWindowTextW(w, text, 512);
        if (!IsWindowVisible(w) || n < static_cast<int>(s.prefix.size()) ||
            std::wstring_view(text, s.prefix.size()) != s.prefix)
          return TRUE;
        s.found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int find(const char* title) {
  const HWND w = findWindow(title);
  if (!w) return 1;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  std::printf("%lu %lu\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(w)), pid);
  return 0;
}

int kill(const char* title) {
  const HWND w = findWindow(title);
  DWORD pid = 0;
  if (!w || !GetWindowThreadProcessId(w, &pid)) return 1;
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!process) return 1;
  const bool ended = TerminateProcess(process, 0) && WaitForSingleObject(process, 10000) == 0;
  CloseHandle(process);
  return ended ? 0 : 1;
}

WORD keyOf(const char* name) {
  if (!std::strcmp(name, "ctrl")) return VK_LCONTROL;
  if (!std::strcmp(name, "win")) return VK_LWIN;
  if (!std::strcmp(name, "shift")) return VK_LSHIFT;
  if (!std::strcmp(name, "alt")) return VK_LMENU;
  if (!std::strcmp(name, "space")) return VK_SPACE;
  if (!std::strcmp(name, "home")) return VK_HOME;
  if (!std::strcmp(name, "end")) return VK_END;
  if (!std::strcmp(name, "return")) return VK_RETURN;
  if (!std::strcmp(name, "f5")) return VK_F5;
  if (!std::strcmp(name, "f6")) return VK_F6;
  if (!std::strcmp(name, "f7")) return VK_F7;
  if (std::strlen(name) == 1 && name[0] >= 'a' && name[0] <= 'z')
    return static_cast<WORD>(name[0] - 'a' + 'A');
  return 0;
}

void send(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

// Windows gives the foreground only to a process that has had the last input: a key (a
// released Alt, which does nothing on its own) first makes this one that process.
int activate(const char* title) {
  const HWND w = findWindow(title);
  if (!w) return 1;
  for (int i = 0; i < 50 && GetForegroundWindow() != w; ++i) {
    send(VK_MENU, false);
    send(VK_MENU, true);
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
    Sleep(100);
  }
  return GetForegroundWindow() == w ? 0 : 1;
}

int play(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const char* step = argv[i];
    if (step[0] >= '0' && step[0] <= '9') {
      Sleep(static_cast<DWORD>(std::atoi(step)));
      continue;
    }
    const bool press = step[0] == '+', release = step[0] == '-';
    const WORD vk = keyOf(press || release ? step + 1 : step);
    if (!vk) return 2;
    if (!release) send(vk, false);
    if (!press) send(vk, true);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !std::strcmp(argv[1], "window")) return window(argv[2]);
  if (argc >= 3 && !std::strcmp(argv[1], "find")) return find(argv[2]);
  if (argc >= 3 && !std::strcmp(argv[1], "kill")) return kill(argv[2]);
  if (argc >= 3 && !std::strcmp(argv[1], "activate")) return activate(argv[2]);
  if (argc >= 2 && !std::strcmp(argv[1], "play")) return play(argc - 2, argv + 2);
  return 2;
}

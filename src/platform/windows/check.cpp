// What the Windows backend reads, for a person (focustap --check).
#include <string>

#include "platform/platform.h"
#include "platform/windows/win.h"
#include "platform/windows/workspace.h"

namespace platform {

Diagnosis diagnose() {
  std::string out = "session:        Windows";
  if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
      ntdll && GetProcAddress(ntdll, "wine_get_version"))
    out += " (Wine)";
  out += "\nwindow source:  the foreground window (GetForegroundWindow), EnumWindows";
  if (!workspace::foreground()) out += "; none has the foreground now";
  out += "\ninput source:   " + win::describeInput();
  out +=
      "\naccessibility:  on: titles from the windows, selections of Edit and RichEdit "
      "controls through their messages";
  // The hooks and the foreground window are always there to read.
  return {out + "\n"};
}

}  // namespace platform

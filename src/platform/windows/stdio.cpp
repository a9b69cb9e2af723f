// Standard streams over the standard handles. The C runtime's text mode would turn each LF into
// CR LF and its buffering would hold lines back, so neither reads nor writes go through it.
#include "platform/platform.h"
#include "platform/windows/win.h"

namespace platform {

bool writeOutput(std::string_view bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // A closed pipe makes this fail (no signal on Windows): the message is dropped.
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

long readInput(char* buffer, std::size_t size) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!in || in == INVALID_HANDLE_VALUE) return 0;  // no input at all: as at its end
  for (;;) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(in, buffer, want, &n, nullptr)) {
      // A pipe gives 0 bytes only at its end; a console gives 0 for an empty line's Ctrl+Z.
      return static_cast<long>(n);
    }
    switch (GetLastError()) {
    case ERROR_BROKEN_PIPE:  // the writer closed its end
    case ERROR_HANDLE_EOF:
      return 0;
    case ERROR_MORE_DATA:  // a message-mode pipe: the rest comes with the next read
      return static_cast<long>(n);
    default:
      return -1;
    }
  }
}

}  // namespace platform

// Standard streams over plain POSIX calls, shared by the Linux and macOS backends.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

bool writeOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      return false;  // the host closed its end, or the output is unusable
    }
  }
  return true;
}

long readInput(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

}  // namespace platform

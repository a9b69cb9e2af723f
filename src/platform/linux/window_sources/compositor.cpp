// Whether a process is the Wayland compositor of the session: the process at the other end of
// $WAYLAND_DISPLAY, as the kernel tells (SO_PEERCRED, which names the process that listened on the
// socket), or a child of it (a compositor started through a wrapper that made the socket, as
// kwin_wayland_wrapper does). A bus name is no proof: any client of the session bus may take one.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/process.h"
#include "platform/linux/window_sources/window_sources.h"

namespace platform {
namespace {

std::int32_t waylandPeer() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!display || !*display) return 0;
  std::string path = display;
  if (path[0] != '/') {
    if (!run || !*run) return 0;
    path = std::string(run) + "/" + path;
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return 0;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  ucred cred{};
  socklen_t size = sizeof cred;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0;
  close(fd);
  return ok && cred.pid > 0 ? cred.pid : 0;
}

}  // namespace

bool window_sources::isCompositor(std::int32_t pid) {
  if (pid <= 0) return false;
  const std::int32_t peer = waylandPeer();
  return peer > 0 && (pid == peer || process::parentOf(pid) == peer);
}

}  // namespace platform

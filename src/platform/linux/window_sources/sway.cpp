// Frontmost application and window list from sway's IPC ($SWAYSOCK), in a Wayland session, where
// the X server sees only XWayland's clients. One GET_TREE request per snapshot over a kept
// connection: the focused view's process id (sway has it from the Wayland connection itself),
// its app id (or X11 class, for XWayland views), and a container id that stays the same for the
// life of the window.
// A compositor that is stopped, slow or not sway at all holds a snapshot for at most kBudgetMs:
// the connect, the request and the answer share one deadline, and an answer longer than
// sway_tree::kMaxReply is not read.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/sway_tree.h"
#include "platform/linux/window_sources/window_sources.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetTree = 4;
constexpr int kBudgetMs = timeouts::kSwayRequestMs;

int sock = -1;

void disconnect() {
  if (sock >= 0) close(sock);
  sock = -1;
}

int msLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool connectSway(Clock::time_point deadline) {
  const char* path = std::getenv("SWAYSOCK");
  sockaddr_un addr{};
  if (!path || !*path || std::strlen(path) >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  // Non-blocking: a compositor that is stopped with its backlog full would hold a blocking
  // connect for as long as it stays stopped.
  sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return false;
  if (connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  pollfd p{sock, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  if (errno != EINPROGRESS || poll(&p, 1, msLeft(deadline)) <= 0 ||
      getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    disconnect();
    return false;
  }
  return true;
}

// Sends `size` bytes, or receives them, before `deadline`.
bool transfer(char* data, std::size_t size, bool sending, Clock::time_point deadline) {
  while (size > 0) {
    pollfd p{sock, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    const int left = msLeft(deadline);
    if (left <= 0 || poll(&p, 1, left) <= 0) return false;
    const ssize_t n = sending ? send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : recv(sock, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The answer's text, read as it comes: nothing is allocated for what a peer only announces.
std::optional<std::string> ask(std::uint32_t type, Clock::time_point deadline) {
  char header[sizeof kMagic + 8];
  std::memcpy(header, kMagic, sizeof kMagic);
  const std::uint32_t none = 0;
  std::memcpy(header + sizeof kMagic, &none, 4);
  std::memcpy(header + sizeof kMagic + 4, &type, 4);
  if (!transfer(header, sizeof header, true, deadline) ||
      !transfer(header, sizeof header, false, deadline) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  std::uint32_t length;
  std::memcpy(&length, header + sizeof kMagic, 4);
  if (length > sway_tree::kMaxReply) return std::nullopt;
  std::string body;
  char chunk[65536];
  while (body.size() < length) {
    const std::size_t n = std::min(sizeof chunk, length - body.size());
    if (!transfer(chunk, n, false, deadline)) return std::nullopt;
    body.append(chunk, n);
  }
  return body;
}

bool answered = false;  // the last request

// The views of sway's tree, asked once; nothing when sway does not answer in time or answers
// something else than a tree.
std::optional<std::vector<sway_tree::View>> views() {
  answered = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kBudgetMs);
  for (int attempt = 0; attempt < 2; ++attempt) {  // once more on a fresh connection
    const bool fresh = sock < 0;
    if (fresh && !connectSway(deadline)) return std::nullopt;
    if (auto text = ask(kGetTree, deadline)) {
      auto parsed = sway_tree::parse(*text);
      if (!parsed) disconnect();
      answered = parsed.has_value();
      return parsed;
    }
    disconnect();  // the rest of a late or partial answer must not be read as the next one
    if (fresh || msLeft(deadline) == 0) break;
  }
  return std::nullopt;
}

// The views front() read, for the window list that follows it in the same snapshot.
std::vector<sway_tree::View> lastViews;

std::optional<FrontApp> front() {
  auto all = views();
  lastViews = all ? std::move(*all) : std::vector<sway_tree::View>{};
  for (const sway_tree::View& v : lastViews) {
    if (!v.focused) continue;
    if (!v.pid) return std::nullopt;
    // An XWayland view is named by its WM_CLASS, a native one by its app id.
    FrontApp app = v.xwayland ? window_sources::describeApp(*v.pid, "", v.instance, v.cls)
                              : window_sources::describeApp(*v.pid, "", v.appId, v.appId);
    app.title = v.title;
    return app;
  }
  return std::nullopt;  // an empty workspace has the focus
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  // Front to back as far as sway tells: the focused view, then the other visible ones.
  std::vector<const sway_tree::View*> order;
  for (const sway_tree::View& v : lastViews)
    order.push_back(&v);
  std::stable_partition(order.begin(), order.end(),
                        [](const sway_tree::View* v) { return v->focused; });
  std::vector<WindowEntry> list;
  for (const sway_tree::View* v : order) {
    if (v->pid != ownerPid || !(v->focused || v->visible) || !v->id) continue;
    list.push_back(
        window_sources::shownWindow(ownerPid, v->width.value_or(0), v->height.value_or(0), *v->id));
  }
  return list;
}

}  // namespace

window_sources::Verdict window_sources::sway() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path)
    return {std::nullopt, "no compositor IPC this helper knows ($SWAYSOCK unset)"};
  // Asked again soon: at login the socket comes after the session's environment.
  if (!views())
    return {std::nullopt, "sway's IPC at $SWAYSOCK does not answer", timeouts::kStartingRetryMs};
  return {Source{"sway's IPC ($SWAYSOCK): the focused view's process, app id and container id",
                 front, windows, [] { return answered; }}};
}

}  // namespace platform

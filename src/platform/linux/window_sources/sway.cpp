// Frontmost application and window list from sway's IPC ($SWAYSOCK), in a Wayland session, where
// the X server sees only XWayland's clients. One GET_TREE request per call over a kept
// connection: the focused view's process id (sway has it from the Wayland connection itself),
// its app id (or X11 class, for XWayland views), and a container id that stays the same for the
// life of the window.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/linux/window_sources/window_sources.h"
#include "platform/utf8.h"

namespace platform {
namespace {

using nlohmann::json;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetTree = 4;
constexpr int kTimeoutMs = 250;

int sock = -1;

void disconnect() {
  if (sock >= 0) close(sock);
  sock = -1;
}

bool connectSway() {
  const char* path = std::getenv("SWAYSOCK");
  sockaddr_un addr{};
  if (!path || !*path || std::strlen(path) >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  if (connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    disconnect();
    return false;
  }
  return true;
}

// Moves `size` bytes over the socket, waiting at most kTimeoutMs for each step.
bool transfer(char* data, std::size_t size, bool sending) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{sock, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = sending ? send(sock, data, size, MSG_NOSIGNAL) : recv(sock, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<json> ask(std::uint32_t type) {
  char header[sizeof kMagic + 8];
  std::memcpy(header, kMagic, sizeof kMagic);
  const std::uint32_t none = 0;
  std::memcpy(header + sizeof kMagic, &none, 4);
  std::memcpy(header + sizeof kMagic + 4, &type, 4);
  if (!transfer(header, sizeof header, true) || !transfer(header, sizeof header, false) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  std::uint32_t length;
  std::memcpy(&length, header + sizeof kMagic, 4);
  if (length > (64u << 20)) return std::nullopt;
  std::string body(length, '\0');
  if (!transfer(body.data(), body.size(), false)) return std::nullopt;
  json tree = json::parse(body, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  return tree;
}

std::optional<json> tree() {
  for (int attempt = 0; attempt < 2; ++attempt) {  // once more on a fresh connection
    if (sock < 0 && !connectSway()) return std::nullopt;
    if (auto t = ask(kGetTree)) return t;
    disconnect();
  }
  return std::nullopt;
}

std::string text(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? utf8::wellFormed(it->get<std::string>()) : "";
}

// The views (windows) below `node`, in the tree's order.
void views(const json& node, std::vector<const json*>& out) {
  const auto pid = node.find("pid");
  if (pid != node.end() && pid->is_number_integer()) out.push_back(&node);
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto it = node.find(key);
    if (it == node.end() || !it->is_array()) continue;
    for (const json& child : *it)
      if (child.is_object()) views(child, out);
  }
}

bool flag(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int32_t> pidOf(const json& view) {
  const std::int64_t pid = view["pid"].get<std::int64_t>();
  if (pid <= 0 || pid > 0x7fffffff) return std::nullopt;
  return static_cast<std::int32_t>(pid);
}

std::optional<FrontApp> front() {
  const auto t = tree();
  if (!t || !t->is_object()) return std::nullopt;
  std::vector<const json*> all;
  views(*t, all);
  for (const json* v : all) {
    if (!flag(*v, "focused")) continue;
    const auto pid = pidOf(*v);
    if (!pid) return std::nullopt;
    std::string id = text(*v, "app_id"), instance = id, cls = id;
    if (const auto x = v->find("window_properties"); x != v->end() && x->is_object()) {
      instance = text(*x, "instance");  // an XWayland view: its WM_CLASS
      cls = text(*x, "class");
    }
    return window_sources::describeApp(*pid, "", instance, cls);
  }
  return std::nullopt;  // an empty workspace has the focus
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  const auto t = tree();
  if (!t || !t->is_object()) return std::nullopt;
  std::vector<const json*> all;
  views(*t, all);
  // Front to back as far as sway tells: the focused view, then the other visible ones.
  std::stable_partition(all.begin(), all.end(), [](const json* v) { return flag(*v, "focused"); });
  std::vector<WindowEntry> list;
  for (const json* v : all) {
    const auto pid = pidOf(*v);
    if (!pid || *pid != ownerPid || !(flag(*v, "focused") || flag(*v, "visible"))) continue;
    const auto rect = v->find("rect");
    const auto id = v->find("id");
    if (rect == v->end() || !rect->is_object() || id == v->end() || !id->is_number_integer())
      continue;
    list.push_back(window_sources::shownWindow(*pid, rect->value("width", 0),
                                               rect->value("height", 0), id->get<std::int64_t>()));
  }
  return list;
}

}  // namespace

std::optional<window_sources::Source> window_sources::sway() {
  if (!tree()) return std::nullopt;
  return Source{"sway's IPC ($SWAYSOCK): the focused view's process, app id and container id",
                front, windows};
}

}  // namespace platform

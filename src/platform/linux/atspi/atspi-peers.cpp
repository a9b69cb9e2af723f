// An application's own socket: GTK 3's bridge (and so Firefox, Chromium, LibreOffice) serves its
// tree on a socket of its own besides the bus, where a call takes one hop instead of two through
// the bus daemon. The helper asks for its address once an application, connects from a worker
// thread, and calls over it once the connection has answered and its peer is the application's
// own process; until then, and whenever it fails, over the bus. Events still come over the bus.
//
// The address is another program's word: only a Unix socket is taken (no TCP, no launcher, no
// second transport), and the process at the other end must be the one the bus says owns the
// application's name.
#include <dbus/dbus.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/linux/atspi/atspi-private.h"

namespace platform::atspi {
namespace {

// How long a worker waits for a new socket's first answer.
constexpr int kPeerFirstAnswerMs = 1000;
constexpr std::size_t kMaxPeers = 256;

struct Handover {  // between the worker and the main thread
  std::mutex m;
  bool done = false;
  bool abandoned = false;                // the bus went away meanwhile: the worker closes it
  DBusConnection* connection = nullptr;  // null: not usable
};

struct Peer {
  std::shared_ptr<Handover> handover;  // while connecting
  DBusConnection* connection = nullptr;
};

std::unordered_map<std::string, Peer> peers;  // by the application's name on the bus

void close(DBusConnection* c) {
  if (!c) return;
  dbus_connection_close(c);
  dbus_connection_unref(c);
}

}  // namespace

bool acceptableAddress(std::string_view address) {
  if (address.rfind("unix:", 0) != 0 || address.find(';') != std::string_view::npos) return false;
  const std::string_view keys = address.substr(5);
  if (keys.rfind("path=", 0) != 0 && keys.rfind("abstract=", 0) != 0) return false;
  return keys.find(',') == std::string_view::npos;
}

namespace {

// On the worker: connects, asks the application's root for its toolkit as a first answer, and
// checks that the process at the other end is `pid`.
DBusConnection* connectTo(const std::string& address, const std::string& bus, std::int32_t pid) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  dbus_error_free(&error);
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  dbus_connection_set_max_received_size(c, 64L * 1024 * 1024);
  dbus::Message m(dbus_message_new_method_call(bus.c_str(), "/org/a11y/atspi/accessible/root",
                                               "org.freedesktop.DBus.Properties", "Get"),
                  dbus_message_unref);
  const char* interface = "org.a11y.atspi.Application";
  const char* property = "ToolkitName";
  const bool asked = m && dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &interface,
                                                   DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  // The kernel's word on the process at the other end (libdbus reads a server's credentials on
  // the server's side only).
  int fd = -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (!asked || !dbus::send(c, m.get(), kPeerFirstAnswerMs) ||
      !dbus_connection_get_unix_fd(c, &fd) ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != pid) {
    close(c);
    return nullptr;
  }
  return c;
}

}  // namespace

void reachDirectly(const std::string& bus, std::int32_t pid, DBusMessage* addressReply) {
  if (pid <= 0 || bus.empty() || peers.count(bus)) return;
  if (peers.size() >= kMaxPeers) forgetPeers();
  Peer& p = peers[bus];  // asked once: an empty or unusable address leaves it on the bus
  const std::optional<std::string> address = stringOfReply(addressReply);
  if (!address || !acceptableAddress(*address)) return;
  p.handover = std::make_shared<Handover>();
  std::thread([h = p.handover, a = *address, bus, pid] {
    DBusConnection* c = connectTo(a, bus, pid);
    std::lock_guard lock(h->m);
    if (h->abandoned)
      close(c);
    else
      h->connection = c;
    h->done = true;
  }).detach();
}

bool wantsAddress(const std::string& bus) {
  const auto it = peers.find(bus);
  if (it == peers.end()) return true;
  // Once a snapshot: what came on the socket is read, so one the application closed is seen
  // before a call is made over it.
  if (DBusConnection* c = it->second.connection) dbus_connection_read_write(c, 0);
  return false;
}

DBusConnection* connectionFor(const Ref& target) {
  DBusConnection* bus = connection();
  const auto it = peers.find(target.bus);
  if (it == peers.end()) return bus;
  Peer& p = it->second;
  if (p.handover) {
    std::lock_guard lock(p.handover->m);
    if (!p.handover->done) return bus;
    p.connection = p.handover->connection;
    p.handover->connection = nullptr;
  }
  p.handover.reset();
  if (p.connection && !dbus_connection_get_is_connected(p.connection)) {
    close(p.connection);  // the application has gone, or closed it: the bus from now on
    p.connection = nullptr;
  }
  return p.connection ? p.connection : bus;
}

void drainPeer(DBusConnection* c) {
  if (c == connection()) return;
  // Nothing but answers is expected here; anything else is dropped.
  for (int n = 0; n < 64 && dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS; ++n) {
  }
}

void forgetPeers() {
  for (auto& [bus, p] : peers) {
    if (p.handover) {
      // A worker still connecting closes what it makes.
      std::lock_guard lock(p.handover->m);
      p.handover->abandoned = true;
      close(p.handover->connection);
      p.handover->connection = nullptr;
    }
    close(p.connection);
  }
  peers.clear();
}

}  // namespace platform::atspi

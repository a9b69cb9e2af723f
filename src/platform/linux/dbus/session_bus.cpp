#include "platform/linux/dbus/session_bus.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/linux/bounded_call.h"
#include "platform/linux/dbus/reply.h"
#include "platform/linux/dl/dl.h"
#include "platform/linux/timeouts.h"

namespace platform {
namespace {

constexpr int kConnectTimeoutMs = timeouts::kSessionBusConnectMs;  // a wait of the worker

DBusConnection* connection = nullptr;
guint watch = 0;  // the main loop's watch on the connection's descriptor
guint more = 0;   // a turn of the main loop for what a pump left queued
unsigned made = 0;
std::map<std::string, std::string> owners;  // followed names and their owners' unique names

DBusHandlerResult onOwnerChanged(DBusConnection*, DBusMessage* m, void*) {
  const char *name, *before, *after;
  if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
      dbus_message_has_sender(m, DBUS_SERVICE_DBUS) &&
      dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                            DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID))
    if (const auto it = owners.find(name); it != owners.end()) it->second = after;
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void drop() {
  if (watch) g_source_remove(watch);
  watch = 0;
  if (more) g_source_remove(more);
  more = 0;
  owners.clear();
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  connection = nullptr;
}

}  // namespace

DBusConnection* dbus::session_bus::get(int patienceMs) {
  static BoundedCall<DBusConnection*> probe(kConnectTimeoutMs);
  if (!dl::use({dl::Lib::dbus, dl::Lib::glib})) return nullptr;
  if (connection && dbus_connection_get_is_connected(connection)) return connection;
  if (connection) drop();  // the bus went away: connect afresh when it is back
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    // libdbus would otherwise try to autolaunch a bus through X11.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (!run || stat((std::string(run) + "/bus").c_str(), &st) != 0) return nullptr;
  }
  // Made on a worker thread: a bus that accepts but does not answer would hold the caller.
  std::optional<DBusConnection*> connected;
  for (int waited = 0; !connected && waited < patienceMs; waited += kConnectTimeoutMs) {
    connected = probe.ask([] {
      DBusError error;
      dbus_error_init(&error);
      DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
      dbus_error_free(&error);
      // libdbus would end the process when the bus closes.
      if (c) dbus_connection_set_exit_on_disconnect(c, FALSE);
      return c;
    });
  }
  if (!connected || !*connected) return nullptr;
  connection = *connected;
  ++made;
  dbus_connection_set_max_message_size(connection, kMaxMessage);
  // What libdbus holds read and not yet dispatched: past it, it reads no more until we catch up.
  dbus_connection_set_max_received_size(connection, 16 * kMaxMessage);
  dbus_connection_add_filter(connection, onOwnerChanged, nullptr, nullptr);
  int fd = -1;
  if (dbus_connection_get_unix_fd(connection, &fd))
    watch = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer) {
          pump(0);
          if (dbus_connection_get_is_connected(connection)) return G_SOURCE_CONTINUE;
          watch = 0;
          return G_SOURCE_REMOVE;
        },
        nullptr);
  return connection;
}

unsigned dbus::session_bus::generation() { return made; }

DBusConnection* dbus::session_bus::current() {
  return connection && dbus_connection_get_is_connected(connection) ? connection : nullptr;
}

void dbus::session_bus::pump(int timeoutMs) {
  if (!connection) return;
  // A blocking call may have queued messages that came before its answer: dispatch those too.
  if (dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS)
    dbus_connection_read_write(connection, timeoutMs);
  int handled = 0;
  while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS &&
         ++handled < kMaxDispatch) {
  }
  dbus_connection_flush(connection);
  // The descriptor may have nothing more to read: the rest gets a turn of the loop of its own.
  if (!more && dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS)
    more = g_idle_add(
        [](gpointer) {
          more = 0;
          pump(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
}

std::string dbus::session_bus::ownerOf(const char* name) {
  if (!connection) return "";
  const auto reply = dbus::call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetNameOwner", 500, DBUS_TYPE_STRING,
                                &name, DBUS_TYPE_INVALID);
  const char* owner = nullptr;
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
    return "";
  return owner ? owner : "";
}

const std::string& dbus::session_bus::followedOwner(const char* name) {
  static const std::string none;
  if (!connection) return none;
  if (const auto it = owners.find(name); it != owners.end()) return it->second;
  const std::string rule =
      std::string("type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
                  "',member='NameOwnerChanged',arg0='") +
      name + "'";
  // Not dbus_bus_add_match: it would wait 25 s for a bus that has stopped answering.
  const char* text = rule.c_str();
  if (!dbus::call(connection, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch",
                  500, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
    return none;
  // Asked after the match is in place: a change between the two is not missed.
  return owners[name] = ownerOf(name);
}

std::int32_t dbus::session_bus::processOf(const std::string& uniqueName) {
  if (!connection || uniqueName.empty()) return 0;
  const char* name = uniqueName.c_str();
  const auto reply =
      dbus::call(connection, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                 "GetConnectionUnixProcessID", 500, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  dbus_uint32_t pid = 0;
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID))
    return 0;
  return pid <= 0x7fffffff ? static_cast<std::int32_t>(pid) : 0;
}

}  // namespace platform

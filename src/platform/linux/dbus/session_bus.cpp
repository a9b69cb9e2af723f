#include "platform/linux/dbus/session_bus.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/linux/bounded_call.h"
#include "platform/linux/dbus/reply.h"
#include "platform/linux/dl/dl.h"

namespace platform {
namespace {

constexpr int kConnectTimeoutMs = 250;  // a wait of the worker

DBusConnection* connection = nullptr;
guint watch = 0;  // the main loop's watch on the connection's descriptor

void drop() {
  if (watch) g_source_remove(watch);
  watch = 0;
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

void dbus::session_bus::pump(int timeoutMs) {
  if (!connection) return;
  // A blocking call may have queued messages that came before its answer: dispatch those too.
  if (dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS)
    dbus_connection_read_write(connection, timeoutMs);
  while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  dbus_connection_flush(connection);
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

}  // namespace platform

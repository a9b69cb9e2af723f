#include "platform/linux/session_bus.h"

#include <glib-unix.h>

#include <cstdlib>

#include "platform/linux/dbus_reply.h"

namespace platform {
namespace {

DBusConnection* connection = nullptr;
bool tried = false;

}  // namespace

DBusConnection* session_bus::get() {
  if (tried) return connection;
  tried = true;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  dbus_error_free(&error);
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  int fd = -1;
  if (dbus_connection_get_unix_fd(connection, &fd))
    g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer) {
          pump(0);
          return dbus_connection_get_is_connected(connection) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        nullptr);
  return connection;
}

void session_bus::pump(int timeoutMs) {
  if (!connection) return;
  // A blocking call may have queued messages that came before its answer: dispatch those too.
  if (dbus_connection_get_dispatch_status(connection) != DBUS_DISPATCH_DATA_REMAINS)
    dbus_connection_read_write(connection, timeoutMs);
  while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  dbus_connection_flush(connection);
}

std::string session_bus::ownerOf(const char* name) {
  if (!connection) return "";
  const auto reply = dbus_reply::call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetNameOwner", 500, DBUS_TYPE_STRING,
                                      &name, DBUS_TYPE_INVALID);
  const char* owner = nullptr;
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
    return "";
  return owner ? owner : "";
}

}  // namespace platform

// D-Bus calls made with libdbus and the reading of their answers, shared by the Linux backend's
// bus code (logind on the system bus; the accessibility launcher, KWin and GNOME Shell on the
// session bus).
#pragma once

#include <dbus/dbus.h>

#include <cstdarg>
#include <memory>
#include <optional>

namespace platform::dbus {

using Message = std::unique_ptr<DBusMessage, decltype(&dbus_message_unref)>;

// Sends `call` and waits up to `timeoutMs` for its answer: the reply, or null on an error, a
// timeout or no such peer.
inline Message send(DBusConnection* bus, DBusMessage* call, int timeoutMs) {
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(bus, call, timeoutMs, &error),
                dbus_message_unref);
  dbus_error_free(&error);
  return reply;
}

// A method call with the arguments that follow `firstType` (as dbus_message_append_args takes
// them), answered within `timeoutMs`: the reply, or null on an error, a timeout or no such peer.
inline Message call(DBusConnection* bus, const char* destination, const char* path,
                    const char* interface, const char* method, int timeoutMs, int firstType, ...) {
  Message m(dbus_message_new_method_call(destination, path, interface, method), dbus_message_unref);
  if (!m) return Message(nullptr, dbus_message_unref);
  va_list args;
  va_start(args, firstType);
  const bool ok = dbus_message_append_args_valist(m.get(), firstType, args);
  va_end(args);
  if (!ok) return Message(nullptr, dbus_message_unref);
  return send(bus, m.get(), timeoutMs);
}

// The boolean inside the variant that org.freedesktop.DBus.Properties.Get answers, or nothing.
inline std::optional<bool> variantBool(DBusMessage* reply) {
  DBusMessageIter it, value;
  if (!reply || !dbus_message_iter_init(reply, &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
    return std::nullopt;
  dbus_message_iter_recurse(&it, &value);
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) return std::nullopt;
  dbus_bool_t b = FALSE;
  dbus_message_iter_get_basic(&value, &b);
  return b != FALSE;
}

}  // namespace platform::dbus

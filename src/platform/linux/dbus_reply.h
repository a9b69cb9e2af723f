// Reading the answers of D-Bus calls made with libdbus, shared by the Linux backend's bus code.
#pragma once

#include <dbus/dbus.h>

#include <optional>

namespace dbus_reply {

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

}  // namespace dbus_reply

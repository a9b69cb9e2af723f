#include "platform/linux/input_sources/logind.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdarg>
#include <memory>

#include "platform/linux/dbus/reply.h"
#include "platform/linux/dl/dl.h"

namespace platform::logind {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr int kTimeoutMs = 250;

using dbus::Message;

template <typename... Args>
Message call(DBusConnection* bus, const char* path, const char* interface, const char* method,
             Args... args) {
  return dbus::call(bus, kLogind, path, interface, method, kTimeoutMs, args...);
}

bool boolProperty(Session& s, const char* name, bool fallback) {
  const char* interface = "org.freedesktop.login1.Session";
  const Message r = call(s.bus, s.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  return dbus::variantBool(r.get()).value_or(fallback);
}

void readState(Session& s) {
  s.active = boolProperty(s, "Active", true);
  s.locked = boolProperty(s, "LockedHint", false);
}

}  // namespace

bool watch(Session& s) {
  if (!dl::use({dl::Lib::dbus})) return false;
  DBusError error;
  dbus_error_init(&error);
  s.bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  dbus_error_free(&error);
  if (!s.bus) return false;
  dbus_connection_set_exit_on_disconnect(s.bus, FALSE);
  const dbus_uint32_t pid = static_cast<dbus_uint32_t>(getpid());
  const Message r = call(s.bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetSessionByPID", DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
  const char* path = nullptr;
  if (!r ||
      !dbus_message_get_args(r.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    dbus_connection_close(s.bus);
    dbus_connection_unref(s.bus);
    s.bus = nullptr;
    return false;
  }
  s.path = path;
  const std::string rule =
      "type='signal',sender='org.freedesktop.login1',interface='org."
      "freedesktop.DBus.Properties',member='PropertiesChanged',path='" +
      s.path + "'";
  dbus_bus_add_match(s.bus, rule.c_str(), nullptr);
  readState(s);
  update(s);
  return true;
}

int descriptor(const Session& s) {
  int fd = -1;
  if (s.bus && !dbus_connection_get_unix_fd(s.bus, &fd)) fd = -1;
  return fd;
}

void update(Session& s) {
  if (!s.bus) return;
  dbus_connection_read_write(s.bus, 0);
  // Reading the state waits for replies, and signals that come meanwhile are queued: look again.
  for (bool changed = true; changed;) {
    changed = false;
    while (DBusMessage* m = dbus_connection_pop_message(s.bus)) {
      changed |= dbus_message_is_signal(m, "org.freedesktop.DBus.Properties", "PropertiesChanged");
      dbus_message_unref(m);
    }
    if (!dbus_connection_get_is_connected(s.bus)) {  // the bus went away: taps stay on
      dbus_connection_unref(s.bus);
      s.bus = nullptr;
      s.active = true;
      s.locked = false;
      return;
    }
    if (changed) readState(s);
  }
}

std::string describe(const Session& s) {
  if (!s.bus) return "taps on (logind cannot be asked whether the session is active)";
  if (!s.active) return "taps off while the session is not the active one (logind)";
  if (s.locked) return "taps off while the session is locked (logind)";
  return "taps on while the session is active and unlocked (logind)";
}

}  // namespace platform::logind

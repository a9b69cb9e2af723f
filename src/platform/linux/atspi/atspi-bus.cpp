// The accessibility bus: its address from the launcher on the session bus, the helper's own
// connection to it, and the trust that the desktop's "IsEnabled" setting gives.
//
// Trust: the desktop's accessibility bus answers and accessibility is on (org.a11y.Status
// "IsEnabled"). promptForTrust turns "IsEnabled" on: the one desktop setting the helper ever
// changes, and only when the host asks. The connection is made on a worker thread with a
// deadline, so a bus that never answers cannot hold the main thread; what comes on it unasked
// (the events) is read and dispatched from the main loop's poll.
//
// libdbus rather than GIO: the session bus is spoken with it already, and GIO would add its own
// half a dozen libraries (about 1.5 MB resident).
#include <dbus/dbus.h>
#include <glib-unix.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/atspi/atspi-private.h"
#include "platform/linux/atspi/atspi.h"
#include "platform/linux/bounded_call.h"
#include "platform/linux/dbus/reply.h"
#include "platform/linux/dbus/session_bus.h"
#include "platform/linux/dl/dl.h"

namespace platform::atspi {
namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Longest message taken from the accessibility bus: a selection of 80,000 characters, or a
// Collection answer of thousands of elements, fits with room to spare.
constexpr long kMaxMessage = 16L * 1024 * 1024;
constexpr int kMaxDispatch = 64;  // messages dispatched a turn of the main loop

using dbus::Message;

// One call to the accessibility bus launcher, given up after kBusTimeoutMs: its reply, or null.
Message callBus(const char* interface, const char* method,
                const std::function<void(DBusMessageIter&)>& args = {}) {
  Message none(nullptr, dbus_message_unref);
  DBusConnection* bus = dbus::session_bus::get();
  if (!bus) return none;
  Message call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", interface, method),
               dbus_message_unref);
  if (!call) return none;
  dbus_message_set_auto_start(call.get(), FALSE);
  if (args) {
    DBusMessageIter it;
    dbus_message_iter_init_append(call.get(), &it);
    args(it);
  }
  return dbus::send(bus, call.get(), kBusTimeoutMs);
}

void appendStrings(DBusMessageIter& it, std::initializer_list<const char*> strings) {
  for (const char* s : strings)
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s);
}

// "IsEnabled" as the launcher last told it: read once, then kept from its PropertiesChanged
// signals, so a snapshot asks the session bus nothing. Read again on a new session bus connection,
// after the launcher was replaced, and after the helper itself asked for a change.
struct Enabled {
  std::optional<bool> value;
  unsigned generation = 0;  // of the session bus connection the signals come on
  std::string owner;        // the launcher's unique name when the value was read
} enabled;

DBusHandlerResult onStatusChanged(DBusConnection*, DBusMessage* m, void*) {
  DBusMessageIter it, entries, entry, value;
  const char* interface = nullptr;
  if (!dbus_message_is_signal(m, kProperties, "PropertiesChanged") || enabled.owner.empty() ||
      !dbus_message_has_sender(m, enabled.owner.c_str()) || !dbus_message_iter_init(m, &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  dbus_message_iter_get_basic(&it, &interface);
  if (std::string_view(interface) != "org.a11y.Status" || !dbus_message_iter_next(&it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  dbus_message_iter_recurse(&it, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entries)) {
    const char* key = nullptr;
    dbus_message_iter_recurse(&entries, &entry);
    dbus_message_iter_get_basic(&entry, &key);
    if (std::string_view(key) != "IsEnabled" || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &value);
    if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) continue;
    dbus_bool_t on = FALSE;
    dbus_message_iter_get_basic(&value, &on);
    enabled.value = on != FALSE;
  }
  // An invalidated IsEnabled (another way of saying it changed) is read again.
  if (dbus_message_iter_next(&it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&it, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_STRING;
         dbus_message_iter_next(&entries)) {
      const char* name = nullptr;
      dbus_message_iter_get_basic(&entries, &name);
      if (std::string_view(name) == "IsEnabled") enabled.value.reset();
    }
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

bool accessibilityEnabled() {
  DBusConnection* session = dbus::session_bus::get();
  if (!session) return false;
  if (enabled.generation != dbus::session_bus::generation()) {
    enabled = Enabled{};
    enabled.generation = dbus::session_bus::generation();
    dbus_connection_add_filter(session, onStatusChanged, nullptr, nullptr);
    const char* rule =
        "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
        "path='/org/a11y/bus',arg0='org.a11y.Status'";
    // Not dbus_bus_add_match: it would wait 25 s for a bus that has stopped answering.
    if (!dbus::call(session, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch",
                    kBusTimeoutMs, DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID))
      enabled.generation = 0;  // no signals: asked again, and the match tried again, next time
  }
  const std::string& owner = dbus::session_bus::followedOwner("org.a11y.Bus");
  if (owner.empty()) return false;
  if (owner != enabled.owner) {
    enabled.value.reset();
    enabled.owner = owner;
  }
  if (enabled.value) return *enabled.value;
  const Message r = callBus(kProperties, "Get", [](DBusMessageIter& it) {
    appendStrings(it, {"org.a11y.Status", "IsEnabled"});
  });
  const std::optional<bool> read = dbus::variantBool(r.get());
  if (enabled.generation) enabled.value = read;
  return read.value_or(false);
}

// The accessibility bus's address from its launcher; empty when it does not tell.
std::string busAddress() {
  const Message r = callBus("org.a11y.Bus", "GetAddress");
  DBusMessageIter it;
  if (!r || !dbus_message_iter_init(r.get(), &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return {};
  const char* address = nullptr;
  dbus_message_iter_get_basic(&it, &address);
  return address ? address : "";
}

struct Connected {
  DBusConnection* bus = nullptr;
  std::string address;
};

// A private connection to the bus at `address`, registered, made on a worker thread: libdbus
// waits on the calling thread for as long as the bus takes (a stopped bus daemon: forever).
Connected connectTo(const std::string& address) {
  static BoundedCall<Connected> probe(kBusTimeoutMs);
  const std::optional<Connected> made = probe.ask([address] {
    DBusError error;
    dbus_error_init(&error);
    Connected c{nullptr, address};
    if (DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error)) {
      dbus_connection_set_exit_on_disconnect(bus, FALSE);
      if (dbus_bus_register(bus, &error)) {
        c.bus = bus;
      } else {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
      }
    }
    dbus_error_free(&error);
    return c;
  });
  if (made && made->bus && made->address != address) {  // a late answer for an older bus
    dbus_connection_close(made->bus);
    dbus_connection_unref(made->bus);
    return {};
  }
  return made.value_or(Connected{});
}

DBusConnection* bus = nullptr;
guint watch = 0;     // the main loop's watch on the connection's descriptor
guint more = 0;      // a turn of the main loop for what a call left read and not dispatched
guint retrying = 0;  // the timer that looks for a new bus, while one runs
bool everConnected = false;
std::vector<void (*)()> startedAgain;  // main thread only
std::vector<SignalHandler> handlers;

DBusHandlerResult onMessage(DBusConnection*, DBusMessage* m, void*) {
  if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_SIGNAL)
    for (SignalHandler h : handlers)
      h(m);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void pump();

void drop() {
  if (watch) g_source_remove(watch);
  watch = 0;
  if (more) g_source_remove(more);
  more = 0;
  dbus_connection_remove_filter(bus, onMessage, nullptr);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  bus = nullptr;
  forgetPeers();
  forgetApplications();
  forgetFocus();
  if (!startedAgain.empty()) keepLookingForBus();
}

void pump() {
  if (!bus) return;
  if (dbus_connection_get_dispatch_status(bus) != DBUS_DISPATCH_DATA_REMAINS)
    dbus_connection_read_write(bus, 0);
  int handled = 0;
  while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS && ++handled < kMaxDispatch) {
  }
  dbus_connection_flush(bus);
  if (!dbus_connection_get_is_connected(bus)) {
    drop();
    return;
  }
  if (dbus_connection_get_dispatch_status(bus) == DBUS_DISPATCH_DATA_REMAINS) dispatchLater();
}

bool connect(const std::string& address) {
  const Connected c = connectTo(address);
  if (!c.bus) return false;
  bus = c.bus;
  dbus_connection_set_max_message_size(bus, kMaxMessage);
  dbus_connection_set_max_received_size(bus, 4 * kMaxMessage);
  dbus_connection_add_filter(bus, onMessage, nullptr, nullptr);
  int fd = -1;
  if (dbus_connection_get_unix_fd(bus, &fd))
    watch = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer) {
          pump();
          if (bus) return G_SOURCE_CONTINUE;
          return G_SOURCE_REMOVE;  // dropped, and its watch with it
        },
        nullptr);
  const bool again = everConnected;
  everConnected = true;
  listenForFocus();
  if (again)
    for (void (*f)() : startedAgain)
      f();
  return true;
}

}  // namespace

DBusConnection* connection() { return bus; }

void dispatchLater() {
  if (!bus || more || dbus_connection_get_dispatch_status(bus) != DBUS_DISPATCH_DATA_REMAINS)
    return;
  more = g_idle_add(
      [](gpointer) {
        more = 0;
        pump();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void onSignals(SignalHandler handler) { handlers.push_back(handler); }

void addMatch(const std::string& rule) {
  if (!bus) return;
  // Not dbus_bus_add_match: it would wait 25 s for a bus that has stopped answering.
  Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                         "AddMatch"),
            dbus_message_unref);
  const char* text = rule.c_str();
  if (!m || !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) return;
  dbus_message_set_no_reply(m.get(), TRUE);
  dbus_connection_send(bus, m.get(), nullptr);
}

// The bus may have gone away since (the launcher restarted, or the session's accessibility
// turned off and on): then the helper connects to the bus that is there now, with nothing of the
// old one kept. GTK 3 applications do not join the new bus; those started afterwards do.
bool atspiReady() {
  if (bus) {
    dbus_connection_read_write(bus, 0);  // reads what came, so a closed socket is seen
    if (dbus_connection_get_is_connected(bus)) {
      dispatchLater();
      return true;
    }
    drop();
  }
  if (!dl::use({dl::Lib::dbus, dl::Lib::glib})) return false;
  const std::string address = busAddress();
  return !address.empty() && connect(address);
}

bool ready() { return accessibilityEnabled() && atspiReady(); }

void whenStartedAgain(void (*again)()) { startedAgain.push_back(again); }

DBusConnection* busConnection() { return bus; }

// Nothing else may ask for the bus while it is gone (a helper that only watches the keys the bus
// reports): once a second, look for a new one, until connected.
void keepLookingForBus() {
  if (retrying) return;
  retrying = g_timeout_add_seconds(
      1,
      [](void*) -> gboolean {
        if (!atspiReady()) return G_SOURCE_CONTINUE;
        retrying = 0;
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace platform::atspi

namespace platform {

bool isProcessTrusted() { return atspi::ready(); }

void promptForTrust() {
  using namespace atspi;
  enabled.value.reset();  // read again: the signal may come after the next snapshot
  callBus(kProperties, "Set", [](DBusMessageIter& it) {
    appendStrings(it, {"org.a11y.Status", "IsEnabled"});
    DBusMessageIter variant;
    const dbus_bool_t on = TRUE;
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
    dbus_message_iter_close_container(&it, &variant);
  });
}

}  // namespace platform

// The accessibility bus: its address from the launcher on the session bus, whether it lets a
// client in, libatspi started on it, and the trust that the desktop's "IsEnabled" setting gives.
//
// Trust: the desktop's accessibility bus answers and accessibility is on (org.a11y.Status
// "IsEnabled"). promptForTrust turns "IsEnabled" on: the one desktop setting the helper ever
// changes, and only when the host asks. The bus itself is reached first from a worker thread with a
// deadline, so a bus that never answers cannot hold the main thread.
#include <dbus/dbus.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi-private.h"
#include "platform/linux/atspi/atspi.h"
#include "platform/linux/bounded_call.h"
#include "platform/linux/dbus/reply.h"
#include "platform/linux/dbus/session_bus.h"
#include "platform/linux/dl/dl.h"

namespace platform::atspi {
namespace {

// libdbus rather than GIO: libatspi already loads it, and GIO would add its own half a dozen
// libraries (about 1.5 MB resident) for three method calls.
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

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

bool accessibilityEnabled() {
  const Message r = callBus(kProperties, "Get", [](DBusMessageIter& it) {
    appendStrings(it, {"org.a11y.Status", "IsEnabled"});
  });
  return dbus::variantBool(r.get()).value_or(false);
}

// Whether the accessibility bus at `address` lets a client in, asked from a worker thread with a
// deadline: libatspi's own first contact waits on the calling thread for as long as the bus takes
// (25 s for a stopped one).
bool accessibilityBusAnswers(const std::string& address) {
  static BoundedCall<bool> probe(kBusTimeoutMs);
  return probe
      .ask([address] {
        DBusError error;
        dbus_error_init(&error);
        bool answers = false;
        if (DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error)) {
          answers = dbus_bus_register(bus, &error);
          dbus_connection_close(bus);
          dbus_connection_unref(bus);
        }
        dbus_error_free(&error);
        return answers;
      })
      .value_or(false);
}

// The accessibility bus's address from its launcher, once the bus lets a client in; empty
// otherwise.
std::string reachableAddress() {
  const Message r = callBus("org.a11y.Bus", "GetAddress");
  DBusMessageIter it;
  if (!r || !dbus_message_iter_init(r.get(), &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return {};
  const char* address = nullptr;
  dbus_message_iter_get_basic(&it, &address);
  if (!address || !*address || !accessibilityBusAnswers(address)) return {};
  return address;
}

// libatspi's connection while it is started on one (a reference of our own), else null; and
// whether it ever was.
DBusConnection* started = nullptr;
bool everStarted = false;
std::vector<void (*)()> startedAgain;  // main thread only
guint retrying = 0;                    // the timer that looks for a new bus, while one runs

// Nothing else may ask for the bus while it is gone (a helper that only watches the keys the bus
// reports): once a second, look for a new one, until libatspi is started on it.
DBusHandlerResult onDisconnected(DBusConnection*, DBusMessage* m, void*) {
  if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected") && !startedAgain.empty() &&
      !retrying)
    retrying = g_timeout_add_seconds(
        1,
        [](void*) -> gboolean {
          if (!atspiReady()) return G_SOURCE_CONTINUE;
          retrying = 0;
          return G_SOURCE_REMOVE;
        },
        nullptr);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;  // libatspi's own filters see it too
}

bool start(const std::string& address) {
  g_setenv("AT_SPI_BUS_ADDRESS", address.c_str(), TRUE);  // atspi_init asks nobody else
  const bool again = everStarted;
  const bool ok = again ? startAgain() : atspi_init() == 0;
  // Connected, so no call: the connection atspi_init() just made.
  DBusConnection* bus = ok ? atspi_get_a11y_bus() : nullptr;
  if (!bus) {
    atspi_exit();  // half started, it would abort at the first call: the next try begins anew
    return false;
  }
  started = dbus_connection_ref(bus);
  dbus_connection_add_filter(started, onDisconnected, nullptr, nullptr);
  everStarted = true;
  atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
  holdRegistry();
  listenForFocus();
  if (again)
    for (void (*f)() : startedAgain)
      f();
  return true;
}

}  // namespace

// The bus may have gone away since (the launcher restarted, or the session's accessibility
// turned off and on): then libatspi is started again on the bus that is there now, with what
// the helper remembers of the old one's applications forgotten. GTK 3 applications do not join
// the new bus; those started afterwards do.
bool atspiReady() {
  if (started) {
    dbus_connection_read_write(started, 0);  // reads what came, so a closed socket is seen
    if (dbus_connection_get_is_connected(started)) return true;
  }
  if (!dl::use({dl::Lib::atspi, dl::Lib::gobject, dl::Lib::glib, dl::Lib::dbus})) return false;
  const std::string address = reachableAddress();
  if (address.empty()) return false;
  if (started) {
    forgetApplications();
    forgetFocus();
    dbus_connection_remove_filter(started, onDisconnected, nullptr);
    dbus_connection_unref(started);
    started = nullptr;
  }
  if (!everStarted) noteApplications();
  return start(address);
}

bool ready() { return accessibilityEnabled() && atspiReady(); }

void whenStartedAgain(void (*again)()) { startedAgain.push_back(again); }

}  // namespace platform::atspi

namespace platform {

bool isProcessTrusted() { return atspi::ready(); }

void promptForTrust() {
  using namespace atspi;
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

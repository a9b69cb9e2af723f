// libatspi started again on a new accessibility bus, under a running helper.
//
// libatspi keeps one AtspiApplication a bus name in a table that nothing ever empties:
// atspi_exit() only disposes the ones it still holds (their connection and element table
// dropped), and one whose name has left the bus stays as it was. A new bus numbers its connections
// from :1.0 again, so after atspi_init() an application that joins it often gets a name the old
// bus gave out, and libatspi hands back the old object: disposed (every call fails, "the
// application no longer exists") or bound to the old, closed connection. So every application
// object libatspi makes is noted here as it is made, and after a restart each is made as good as
// new on the new connection: libatspi then finds under each reused name an object that works.
// AtspiApplication's fields are public (atspi-application.h); they are touched only when the
// library's type has a layout known here.
#include <sys/time.h>

#include <cstddef>
#include <unordered_set>

#include "platform/linux/atspi/atspi-private.h"

namespace platform::atspi {
namespace {

// Every one alive, from its construction to its finalization (not its disposal, which is what
// atspi_exit() leaves behind in the table).
std::unordered_set<AtspiApplication*> applications;
void (*constructedBefore)(GObject*) = nullptr;
void (*finalizeBefore)(GObject*) = nullptr;

void onConstructed(GObject* object) {
  if (constructedBefore) constructedBefore(object);
  applications.insert(reinterpret_cast<AtspiApplication*>(object));
}

void onFinalize(GObject* object) {
  applications.erase(reinterpret_cast<AtspiApplication*>(object));
  finalizeBefore(object);
}

// The layouts of AtspiApplication known here: the one in our headers, and the same with the
// process id that libatspi 2.60 added at the end (kept there once read: cleared on revival).
constexpr std::size_t kPlain = sizeof(AtspiApplication);
constexpr std::size_t kWithPid = (kPlain + sizeof(pid_t) + alignof(AtspiApplication) - 1) /
                                 alignof(AtspiApplication) * alignof(AtspiApplication);
std::size_t layout = 0;  // the instance size, once it is one of the above

void revive(AtspiApplication* app, DBusConnection* bus) {
  if (app->bus != bus) {
    if (app->bus) {
      if (dbus_connection_get_is_connected(app->bus)) dbus_connection_close(app->bus);
      dbus_connection_unref(app->bus);
    }
    app->bus = dbus_connection_ref(bus);
  }
  if (app->hash)
    g_hash_table_remove_all(app->hash);  // elements of the application that had the name
  else
    app->hash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
  app->cache = ATSPI_CACHE_UNDEFINED;
  for (gchar** s : {&app->toolkit_name, &app->toolkit_version, &app->atspi_version}) {
    g_free(*s);
    *s = nullptr;
  }
  gettimeofday(&app->time_added, nullptr);
  if (layout == kWithPid && kWithPid != kPlain)
    *reinterpret_cast<pid_t*>(reinterpret_cast<char*>(app) + kPlain) = 0;
}

}  // namespace

void noteApplications() {
  static bool hooked = [] {
    GTypeQuery query;
    g_type_query(atspi_application_get_type(), &query);
    if (query.instance_size != kPlain && query.instance_size != kWithPid) return false;
    layout = query.instance_size;
    auto* klass =
        static_cast<GObjectClass*>(g_type_class_ref(atspi_application_get_type()));  // kept
    constructedBefore = klass->constructed;
    klass->constructed = onConstructed;
    finalizeBefore = klass->finalize;
    klass->finalize = onFinalize;
    return true;
  }();
  (void)hooked;
}

void holdRegistry() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return;
  if (desktop->parent.app) g_object_ref(desktop->parent.app);  // never dropped
  g_object_unref(desktop);
}

bool startAgain() {
  if (layout == 0) return false;  // a layout not known here: libatspi is left as it is
  atspi_exit();
  if (atspi_init() != 0) return false;
  DBusConnection* bus = atspi_get_a11y_bus();  // the connection atspi_init() just made
  if (!bus) return false;
  for (AtspiApplication* app : applications)
    revive(app, bus);
  return true;
}

}  // namespace platform::atspi

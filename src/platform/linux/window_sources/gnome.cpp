// Frontmost application on GNOME (Wayland): GNOME Shell tells no client which window has the focus,
// and its own introspection is closed to all but a few. The extension in gnome-shell/ exports it
// on the Shell's own bus connection; each call here asks it once (one round trip): the focused
// window's process, title, WM_CLASS (a Wayland window's app id), GTK and sandboxed application
// ids, and Mutter's window id, which stays the same for the window's life.
// Main thread only (libdbus calls made synchronously from the main loop).
#include <string>

#include "platform/linux/dbus/reply.h"
#include "platform/linux/dbus/session_bus.h"
#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/utf8.h"

namespace platform {
namespace {

constexpr char kPath[] = "/io/focustap/Shell/Window";
constexpr char kInterface[] = "io.focustap.Shell.Window";

struct Focused {
  std::int32_t pid = 0;
  std::string title, instance, cls, appId;
  std::int64_t number = 0, width = 0, height = 0;
};

// The Shell's own connection: the last owner of org.gnome.Shell whose process the bus named as
// the compositor (any client may take the name over, and the Shell's connection, still there, goes
// on answering by its unique name); "" while there was none such.
const std::string& shell() {
  static std::string seen, trusted;
  static unsigned generation = 0;
  const std::string& owner = dbus::session_bus::followedOwner("org.gnome.Shell");
  if (generation != dbus::session_bus::generation()) {
    generation = dbus::session_bus::generation();
    seen.clear();
    trusted.clear();
  }
  if (owner != seen) {
    seen = owner;
    if (!owner.empty() && owner != trusted &&
        window_sources::isCompositor(dbus::session_bus::processOf(owner)))
      trusted = owner;
  }
  return trusted;
}

// How the Shell answered the last call.
enum class Heard { answer, busy, missing, gone };
Heard heard = Heard::gone;

// Nothing when no window has the focus, or when the extension gave no answer: then `heard` says
// why. A call that times out is the Shell's being busy (starting, stopped, loaded), never a sign
// that the extension is missing: only the Shell's own word says that.
std::optional<Focused> ask(int timeoutMs) {
  heard = Heard::gone;
  DBusConnection* bus = dbus::session_bus::get();
  if (!bus || shell().empty()) return std::nullopt;
  dbus::Message call(dbus_message_new_method_call(shell().c_str(), kPath, kInterface, "Focused"),
                     dbus_message_unref);
  if (!call) return std::nullopt;
  std::string error;
  const auto r = dbus::send(bus, call.get(), timeoutMs, &error);
  if (!r) {
    if (error == DBUS_ERROR_UNKNOWN_METHOD || error == DBUS_ERROR_UNKNOWN_OBJECT ||
        error == DBUS_ERROR_UNKNOWN_INTERFACE)
      heard = Heard::missing;
    else if (error != DBUS_ERROR_SERVICE_UNKNOWN && error != DBUS_ERROR_NAME_HAS_NO_OWNER)
      heard = Heard::busy;
    return std::nullopt;
  }
  dbus_bool_t found = FALSE, x11 = FALSE;
  dbus_int32_t pid = 0, width = 0, height = 0;
  const char *title, *instance, *cls, *gtkId, *sandboxId;
  dbus_uint64_t id = 0;
  const bool answered = dbus_message_get_args(
      r.get(), nullptr, DBUS_TYPE_BOOLEAN, &found, DBUS_TYPE_INT32, &pid, DBUS_TYPE_STRING, &title,
      DBUS_TYPE_STRING, &instance, DBUS_TYPE_STRING, &cls, DBUS_TYPE_STRING, &gtkId,
      DBUS_TYPE_STRING, &sandboxId, DBUS_TYPE_UINT64, &id, DBUS_TYPE_INT32, &width, DBUS_TYPE_INT32,
      &height, DBUS_TYPE_BOOLEAN, &x11, DBUS_TYPE_INVALID);
  // An answer of another shape is not our extension's.
  heard = answered ? Heard::answer : Heard::missing;
  if (!answered || !found) return std::nullopt;
  Focused f;
  f.pid = pid > 0 ? pid : 0;
  f.title = utf8::wellFormed(title);
  f.instance = utf8::wellFormed(instance);
  f.cls = utf8::wellFormed(cls);
  // A Flatpak's id names the application better than anything inside the sandbox.
  f.appId = utf8::wellFormed(*sandboxId ? sandboxId : gtkId);
  f.number = id <= 0x7fffffffffffffffULL ? static_cast<std::int64_t>(id) : 0;
  f.width = width;
  f.height = height;
  return f;
}

std::optional<Focused> lastFront;  // for the window list that follows front() in a snapshot

std::optional<FrontApp> front() {
  lastFront = ask(timeouts::kDesktopCallMs);
  if (!lastFront) return std::nullopt;
  const Focused& f = *lastFront;
  // As the other sources name them: a Wayland window by its app id (Mutter's WM_CLASS for it).
  FrontApp app =
      window_sources::describeApp(f.pid > 0 ? std::optional(f.pid) : std::nullopt, f.appId,
                                  f.instance.empty() ? f.cls : f.instance, f.cls);
  app.title = f.title;
  if (f.pid <= 0) app.window = f.number;
  return app;
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  if (!lastFront || lastFront->pid != ownerPid) return std::nullopt;
  return std::vector<WindowEntry>{window_sources::shownWindow(
      ownerPid, lastFront->width, lastFront->height, lastFront->number)};
}

}  // namespace

window_sources::Verdict window_sources::gnome() {
  if (!dbus::session_bus::get(timeouts::kChoosingPatienceMs) ||
      dbus::session_bus::ownerOf("org.gnome.Shell").empty())
    return {std::nullopt, "GNOME Shell is not on the session bus"};
  if (shell().empty())
    return {std::nullopt, "the owner of org.gnome.Shell is not the Wayland compositor",
            timeouts::kBusyRetryMs};
  // A Shell that is starting, or busy, answers later than a snapshot's wait.
  ask(timeouts::kFirstContactMs);
  switch (heard) {
  case Heard::answer:
    break;
  case Heard::busy:
    return {std::nullopt, "GNOME Shell does not answer yet (busy); asked again soon",
            timeouts::kBusyRetryMs};
  case Heard::missing:
    // Asked again now and then: a session enables its extensions after the Shell has started.
    return {std::nullopt,
            "GNOME Shell runs without this helper's extension; fix: gnome-extensions install "
            "focustap@focustap.shell-extension.zip, then log in again and gnome-extensions enable "
            "focustap@focustap (see the README)",
            timeouts::kMissingRetryMs};
  case Heard::gone:
    return {std::nullopt, "GNOME Shell is not on the session bus"};
  }
  return {
      Source{"GNOME Shell, through this helper's extension: the focused window's process, "
             "title, application ids and Mutter's window id",
             front, windows, [] { return heard == Heard::answer || heard == Heard::busy; }}};
}

}  // namespace platform

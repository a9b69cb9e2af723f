// Frontmost application on GNOME (Wayland): GNOME Shell tells no client which window has the focus,
// and its own introspection is closed to all but a few. The extension in gnome-shell/ exports it
// on the Shell's own bus connection; each call here asks it once (one round trip): the focused
// window's process, title, WM_CLASS (a Wayland window's app id), GTK and sandboxed application
// ids, and Mutter's window id, which stays the same for the window's life.
// Main thread only (libdbus calls made synchronously from the main loop).
#include <string>

#include "platform/linux/dbus/reply.h"
#include "platform/linux/dbus/session_bus.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/utf8.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 250;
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

// Nothing when no window has the focus, or when the extension does not answer (then `answered`
// is false).
std::optional<Focused> ask(bool& answered, int timeoutMs = kCallTimeoutMs) {
  DBusConnection* bus = dbus::session_bus::get();
  if (!bus || shell().empty()) return answered = false, std::nullopt;
  const auto r =
      dbus::call(bus, shell().c_str(), kPath, kInterface, "Focused", timeoutMs, DBUS_TYPE_INVALID);
  dbus_bool_t found = FALSE, x11 = FALSE;
  dbus_int32_t pid = 0, width = 0, height = 0;
  const char *title, *instance, *cls, *gtkId, *sandboxId;
  dbus_uint64_t id = 0;
  answered =
      r && dbus_message_get_args(
               r.get(), nullptr, DBUS_TYPE_BOOLEAN, &found, DBUS_TYPE_INT32, &pid, DBUS_TYPE_STRING,
               &title, DBUS_TYPE_STRING, &instance, DBUS_TYPE_STRING, &cls, DBUS_TYPE_STRING,
               &gtkId, DBUS_TYPE_STRING, &sandboxId, DBUS_TYPE_UINT64, &id, DBUS_TYPE_INT32, &width,
               DBUS_TYPE_INT32, &height, DBUS_TYPE_BOOLEAN, &x11, DBUS_TYPE_INVALID);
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
  bool answered;
  lastFront = ask(answered);
  if (!lastFront) return std::nullopt;
  const Focused& f = *lastFront;
  // As the other sources name them: a Wayland window by its app id (Mutter's WM_CLASS for it).
  FrontApp app =
      window_sources::describeApp(f.pid > 0 ? std::optional(f.pid) : std::nullopt, f.appId,
                                  f.instance.empty() ? f.cls : f.instance, f.cls);
  if (f.pid <= 0) {
    app.window = f.number;
    app.title = f.title;
  }
  return app;
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  if (!lastFront || lastFront->pid != ownerPid) return std::nullopt;
  return std::vector<WindowEntry>{window_sources::shownWindow(
      ownerPid, lastFront->width, lastFront->height, lastFront->number)};
}

}  // namespace

std::string window_sources::gnomeMissing;

std::optional<window_sources::Source> window_sources::gnome() {
  if (!dbus::session_bus::get(kChoosingPatienceMs) || shell().empty()) return std::nullopt;
  bool answered;
  // Patient once: the Shell may still be busy with what the checks above asked of it.
  ask(answered, kChoosingPatienceMs);
  if (!answered) {
    gnomeMissing =
        "GNOME Shell runs without this helper's extension; fix: gnome-extensions install "
        "focustap@focustap.shell-extension.zip, then log in again and gnome-extensions enable "
        "focustap@focustap (see the README)";
    return std::nullopt;
  }
  return Source{
      "GNOME Shell, through this helper's extension: the focused window's process, "
      "title, application ids and Mutter's window id",
      front, windows};
}

}  // namespace platform

// Frontmost application on KDE Plasma (KWin 5 and 6): KWin tells no client which window is active,
// but runs scripts loaded over D-Bus. Ours reports each activated window (process, resource
// class, caption, internal id, size) to a D-Bus name of this helper's own, where the reports
// are kept; a snapshot reads the latest.
// - The script is named after this helper's process. It is unloaded when the main loop ends
//   (input closed, or SIGTERM, SIGINT or SIGHUP, which then end the helper as before). A helper
//   killed outright cannot: its script asks before each report whether the name it reports to
//   still has an owner, and unloads itself when not; and a helper loading a script of the same
//   name (a reused process id) replaces it.
// - Reports are taken only from the connection that owns org.kde.KWin, known from the bus's
//   NameOwnerChanged signals, and only once the bus has named that connection's process and it is
//   the Wayland compositor itself: any client may take a name. A client that loads a script of its
//   own into KWin can call us from KWin's connection too: each report must echo a secret of this
//   helper's, made at random and written only into our script's file (mode 0600).
// - KWin restarted, or the session bus: the script is loaded again into the KWin that is there,
//   and until it reports, nothing is reported.
// - KWin's window id is a UUID: the window number is a counter of this helper's per UUID.
// Main thread only: the session bus connection is read from the main loop (session_bus.h).
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/linux/dbus/reply.h"
#include "platform/linux/dbus/session_bus.h"
#include "platform/linux/loop.h"
#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/utf8.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = timeouts::kKWinCallMs;

// %1$s is this helper's bus name, %2$s the script's name, %3$s the secret.
constexpr char kScript[] = R"JS(
const service = "%1$s", script = "%2$s", secret = "%3$s";
function report(w) {
  // Read now: the window may be gone when the answer comes.
  const facts = w ? [String(w.pid), String(w.resourceClass),
                     String(w.caption), String(w.internalId),
                     String(w.frameGeometry ? w.frameGeometry.width : w.width),
                     String(w.frameGeometry ? w.frameGeometry.height : w.height)]
                  : ["0", "", "", "", "0", "0"];
  callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "NameHasOwner", service, function (alive) {
    if (!alive) {
      callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", script);
      return;
    }
    callDBus(service, "/", "io.focustap.KWin", "Active", facts[0], facts[1], facts[2], facts[3],
             facts[4], facts[5], secret);
  });
}
(workspace.windowActivated || workspace.clientActivated).connect(report);
report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
)JS";

struct Report {
  std::int32_t pid = 0;
  std::string cls, caption, id;
  std::int64_t width = 0, height = 0;
};

struct State {
  unsigned generation = 0;  // the session bus connection our name and object are on
  std::string seenOwner;    // org.kde.KWin's owner when last looked at
  std::string kwinOwner;    // its last owner whose process the bus named as the compositor
  std::string name, scriptName, secret;
  std::optional<Report> latest;
  std::map<std::string, std::int64_t> numbers;
  bool loaded = false;
  std::string file;  // the script's file, until the script runs
};

State state;

void removeFile() {
  if (!state.file.empty()) unlink(state.file.c_str());
  state.file.clear();
}

std::int64_t toInteger(const char* s) {
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  return end && end != s && *end == '\0' ? v : 0;
}

DBusHandlerResult refuse(DBusConnection* bus, DBusMessage* m) {
  if (DBusMessage* e = dbus_message_new_error(m, DBUS_ERROR_ACCESS_DENIED,
                                              "reports are taken from this helper's script only")) {
    dbus_connection_send(bus, e, nullptr);
    dbus_message_unref(e);
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

DBusHandlerResult onMessage(DBusConnection* bus, DBusMessage* m, void*) {
  if (!dbus_message_is_method_call(m, "io.focustap.KWin", "Active"))
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  // Anyone on the session bus can call us; only our script's reports, through KWin, count.
  const char* sender = dbus_message_get_sender(m);
  if (!sender || state.kwinOwner.empty() || sender != state.kwinOwner) return refuse(bus, m);
  const char *pid, *cls, *caption, *id, *width, *height, *secret;
  if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &pid, DBUS_TYPE_STRING, &cls,
                             DBUS_TYPE_STRING, &caption, DBUS_TYPE_STRING, &id, DBUS_TYPE_STRING,
                             &width, DBUS_TYPE_STRING, &height, DBUS_TYPE_STRING, &secret,
                             DBUS_TYPE_INVALID) ||
      secret != state.secret)
    return refuse(bus, m);
  Report r;
  const std::int64_t p = toInteger(pid);
  r.pid = p > 0 && p <= 0x7fffffff ? static_cast<std::int32_t>(p) : 0;
  r.cls = utf8::wellFormed(cls);
  r.caption = utf8::wellFormed(caption);
  r.id = utf8::wellFormed(id);
  r.width = toInteger(width);
  r.height = toInteger(height);
  state.latest = r.id.empty() && r.pid == 0 ? std::nullopt : std::optional(std::move(r));
  removeFile();
  if (DBusMessage* reply = dbus_message_new_method_return(m)) {
    dbus_connection_send(bus, reply, nullptr);
    dbus_message_unref(reply);
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

const DBusObjectPathVTable kVTable = {nullptr, onMessage, nullptr, nullptr, nullptr, nullptr};

bool follow(int patienceMs);

std::optional<FrontApp> front() {
  // Reports (and news of KWin's name) that have reached this process but wait to be read are
  // taken in first; then KWin or the bus may be found restarted.
  dbus::session_bus::pump(0);
  if (!follow(250)) return std::nullopt;
  if (!state.latest || (state.latest->pid == 0 && state.latest->id.empty())) return std::nullopt;
  const Report& r = *state.latest;
  // The class is the app id of a Wayland window (its resource name is the executable's), the
  // WM_CLASS class of an X client's: as the other Wayland sources name them.
  FrontApp app = window_sources::describeApp(r.pid > 0 ? std::optional(r.pid) : std::nullopt, "",
                                             r.cls, r.cls);
  app.title = r.caption;
  if (r.pid <= 0) {
    const auto [it, added] =
        state.numbers.emplace(r.id, static_cast<std::int64_t>(state.numbers.size()) + 1);
    app.window = it->second;
  }
  return app;
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  if (!state.latest || state.latest->pid != ownerPid) return std::nullopt;
  const Report& r = *state.latest;
  const auto [it, added] =
      state.numbers.emplace(r.id, static_cast<std::int64_t>(state.numbers.size()) + 1);
  return std::vector<WindowEntry>{
      window_sources::shownWindow(ownerPid, r.width, r.height, it->second)};
}

template <typename... Args>
dbus::Message callKWin(const char* method, Args... args) {
  DBusConnection* bus = dbus::session_bus::get();  // a new one if the bus went away and came back
  if (!bus) return dbus::Message(nullptr, dbus_message_unref);
  // KWin's own connection, not whoever holds the name by the time the call arrives.
  if (state.kwinOwner.empty()) return dbus::Message(nullptr, dbus_message_unref);
  const char* kwin = state.kwinOwner.c_str();
  return dbus::call(bus, kwin, "/Scripting", "org.kde.kwin.Scripting", method, kCallTimeoutMs,
                    args..., DBUS_TYPE_INVALID);
}

void unloadScript() {
  const char* name = state.scriptName.c_str();
  callKWin("unloadScript", DBUS_TYPE_STRING, &name);
}

// Writes the script into the user's runtime folder (KWin reads it when it runs), loads and runs
// it; false when KWin refuses.
bool loadScript() {
  gchar* text =
      g_strdup_printf(kScript, state.name.c_str(), state.scriptName.c_str(), state.secret.c_str());
  gchar* path = g_build_filename(g_get_user_runtime_dir(), "focustap-kwin-XXXXXX.js", nullptr);
  const int fd = g_mkstemp_full(path, O_RDWR | O_CLOEXEC, 0600);
  bool ok =
      fd >= 0 && write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  if (fd >= 0) close(fd);
  g_free(text);
  std::int32_t id = -1;
  if (ok) {
    unloadScript();  // one of an earlier helper with this process id
    const char* name = state.scriptName.c_str();
    const char* file = path;
    const auto r = callKWin("loadScript", DBUS_TYPE_STRING, &file, DBUS_TYPE_STRING, &name);
    if (!r || !dbus_message_get_args(r.get(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID))
      id = -1;
  }
  ok = id >= 0;
  if (ok) {
    state.loaded = true;  // unloaded at the end even if it never ran
    // Runs every script loaded and not yet running. Not the script's own object: KWin 5 numbers
    // scripts by how many are loaded, so after an unload a new script can get the number, and
    // the object path, of one still loaded.
    ok = callKWin("start") != nullptr;
  }
  // KWin reads the file in a thread of its own after start() has answered: it stays until the
  // script has reported.
  if (fd >= 0) state.file = path;
  g_free(path);
  return ok;
}

// 128 random bits in hex; empty when the system gives none.
std::string makeSecret() {
  unsigned char bytes[16];
  if (getentropy(bytes, sizeof bytes) != 0) return "";
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

// Our name and object on the bus connection `bus`; false when the name is taken.
bool setUp(DBusConnection* bus) {
  if (dbus_bus_request_name(bus, state.name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
    return false;
  if (!dbus_connection_try_register_object_path(bus, "/", &kVTable, nullptr, nullptr)) {
    dbus_bus_release_name(bus, state.name.c_str(), nullptr);
    return false;
  }
  return true;
}

// Waits up to `ms` for the script's first report.
void awaitReport(int ms) {
  const gint64 deadline = g_get_monotonic_time() + ms * 1000;
  for (gint64 now = g_get_monotonic_time(); !state.latest && now < deadline;
       now = g_get_monotonic_time())
    dbus::session_bus::pump(static_cast<int>((deadline - now) / 1000) + 1);
}

// Follows the bus and KWin: set up again on a new bus connection, the script loaded again into a
// KWin that is new. False while there is no bus, or no KWin this helper trusts.
bool follow(int patienceMs) {
  DBusConnection* bus = dbus::session_bus::get(patienceMs);
  if (!bus) {
    state.latest.reset();
    return false;
  }
  if (state.generation != dbus::session_bus::generation()) {
    state.latest.reset();
    state.seenOwner.clear();
    state.kwinOwner.clear();
    state.loaded = false;
    if (!setUp(bus)) return false;
    state.generation = dbus::session_bus::generation();
  }
  const std::string& owner = dbus::session_bus::followedOwner("org.kde.KWin");
  if (owner != state.seenOwner) {
    state.seenOwner = owner;
    if (owner.empty()) {
      state.latest.reset();  // KWin gone, and what it last said with it
    } else if (owner != state.kwinOwner &&
               window_sources::isCompositor(dbus::session_bus::processOf(owner))) {
      // A KWin new to us (restarted): our script into it; until it reports, nothing.
      const std::string before = state.kwinOwner;
      state.latest.reset();
      state.kwinOwner = owner;
      removeFile();
      if (!loadScript()) {
        state.kwinOwner = before;
        state.seenOwner.clear();  // again at the next snapshot
        return false;
      }
      awaitReport(250);
    }
    // Else another client took the name over: KWin's own connection, if it is still there, goes
    // on reporting, and nobody else is heard.
  }
  return !state.kwinOwner.empty();
}

}  // namespace

window_sources::Verdict window_sources::kwin() {
  if (!dbus::session_bus::get(timeouts::kChoosingPatienceMs) ||
      dbus::session_bus::followedOwner("org.kde.KWin").empty())
    return {std::nullopt, "KWin is not on the session bus"};
  state.name = "io.focustap.KWin.p" + std::to_string(getpid());
  state.scriptName = "focustap-" + std::to_string(getpid());
  if (state.secret.empty()) state.secret = makeSecret();
  if (state.secret.empty()) return {std::nullopt, "the system gives no random bytes for a secret"};
  loop::endLoopOnSignals();
  if (!follow(timeouts::kChoosingPatienceMs)) {
    removeFile();
    // Asked again soon: KWin takes its name before its scripting is ready.
    return {std::nullopt,
            "KWin is on the session bus, but did not run this helper's script (or its owner is "
            "not the Wayland compositor)",
            timeouts::kStartingRetryMs};
  }
  // The script reports the window active when it starts: wait for it, so that the first snapshot
  // has it (about 25 ms; at most half a second).
  awaitReport(timeouts::kKWinFirstReportMs);
  return {Source{
      "KWin, through a script of this helper's that reports each activated window's process, "
      "class, caption and id",
      front, windows}};
}

void window_sources::release() {
  if (state.loaded) unloadScript();
  state.loaded = false;
  removeFile();
}

}  // namespace platform

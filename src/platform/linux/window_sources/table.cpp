// The window sources in the order they are tried, and the choice among them. The choice is made at
// the first snapshot and made again at a later one when the desktop changes: when the source in
// use stops answering, and when a source ranked above it may have come (its bus name gained an
// owner; the time it asked to be tried again after has passed: a busy or starting desktop).
#include <dbus/dbus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/dbus/session_bus.h"
#include "platform/linux/window_sources/desktop_entry.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/linux/x11/connection.h"
#include "platform/utf8.h"

namespace platform {
namespace {

std::optional<std::string> procText(std::int32_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::string s;
  if (!std::getline(in, s) || s.empty()) return std::nullopt;
  return utf8::wellFormed(s);
}

std::optional<std::string> exePath(std::int32_t pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  return utf8::wellFormed(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace

FrontApp window_sources::describeApp(std::optional<std::int32_t> pid, const std::string& appId,
                                     const std::string& instance, const std::string& cls) {
  FrontApp app;
  app.pid = pid;
  const auto entry = desktop_entry::find(appId, instance, cls);
  if (!appId.empty())
    app.bundle = appId;
  else if (entry)
    app.bundle = entry->id;
  else if (!cls.empty())
    app.bundle = cls;
  else if (pid)
    app.bundle = exePath(*pid);
  if (entry)
    app.name = entry->name;
  else if (!cls.empty())
    app.name = cls;
  else if (pid)
    app.name = procText(*pid, "comm");
  return app;
}

namespace {

using Clock = std::chrono::steady_clock;
using window_sources::Source;
using window_sources::Verdict;

bool waylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

Verdict x11Row() {
  if (!waylandSession()) return {window_sources::x11(), "", 0};
  Source s = window_sources::x11();
  s.description =
      "XWayland's _NET_ACTIVE_WINDOW: windows of X clients only; native Wayland windows are not "
      "seen";
  return {s, "", 0};
}

struct Row {
  const char* name;  // as FOCUSTAP_WINDOW_SOURCE names it
  Verdict (*connect)();
  const char* busName;  // whose new owner may bring the source; or null
};

// Best first. In an X11 session the X server alone is asked, unless a person names another.
constexpr Row kRows[] = {
    {"sway", window_sources::sway, nullptr},
    {"kwin", window_sources::kwin, "org.kde.KWin"},
    {"gnome", window_sources::gnome, "org.gnome.Shell"},
    {"wlr", window_sources::wlr, nullptr},
    {"atspi", window_sources::atspi, nullptr},
    {"x11", x11Row, nullptr},
};

struct Candidate {
  const Row* row;
  std::string why;  // why it was not chosen when last asked
  Clock::time_point nextTry = Clock::time_point::max();
  bool signalled = false;  // its bus name changed owner since
};

struct Choice {
  bool made = false;
  std::vector<Candidate> order;  // the named one first, then the table's
  bool named = false;            // order[0] is the one a person named
  std::string namedProblem;      // an unknown name, for a person
  std::size_t chosen = 0;        // index into order
  Source source{"none", [] { return std::optional<FrontApp>(); },
                [](std::int32_t) { return std::optional<std::vector<WindowEntry>>(); }};
  DBusConnection* watchedBus = nullptr;
};

Choice choice;

// Asks the candidate to connect: true when it answers (then it is the source in use).
bool ask(std::size_t i) {
  Candidate& c = choice.order[i];
  c.signalled = false;
  Verdict v = c.row->connect();
  if (v.source) {
    choice.chosen = i;
    choice.source = *v.source;
    return true;
  }
  c.why = std::move(v.why);
  c.nextTry = v.retryMs > 0 ? Clock::now() + std::chrono::milliseconds(v.retryMs)
                            : Clock::time_point::max();
  return false;
}

void chooseFrom(std::size_t first) {
  for (std::size_t i = first; i < choice.order.size(); ++i)
    if (ask(i)) return;
  choice.chosen = choice.order.size();
  choice.source.description = "none";
}

DBusHandlerResult onOwnerChanged(DBusConnection*, DBusMessage* m, void*) {
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
      dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                            DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID))
    for (Candidate& c : choice.order)
      if (c.row->busName && std::strcmp(c.row->busName, name) == 0 && *after) c.signalled = true;
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;  // others may want it too
}

// The bus names of the candidates, followed as their owners change; again on a new connection.
void watchNames() {
  DBusConnection* bus = dbus::session_bus::current();
  if (!bus || bus == choice.watchedBus) return;
  choice.watchedBus = bus;
  dbus_connection_add_filter(bus, onOwnerChanged, nullptr, nullptr);
  for (Candidate& c : choice.order) {
    if (!c.row->busName) continue;
    // An owner that came before the watch began would go unseen: asked once more.
    c.signalled = true;
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
        "member='NameOwnerChanged',arg0='" +
        std::string(c.row->busName) + "'";
    dbus_bus_add_match(bus, rule.c_str(), nullptr);  // no error asked for: nothing waits
  }
}

void makeOrder() {
  const char* wanted = std::getenv("FOCUSTAP_WINDOW_SOURCE");
  const std::string name = wanted ? wanted : "";
  const Row* named = nullptr;
  for (const Row& r : kRows)
    if (name == r.name) named = &r;
  if (named) {
    choice.order.push_back({named, ""});
    choice.named = true;
  } else if (!name.empty()) {
    choice.namedProblem = "FOCUSTAP_WINDOW_SOURCE=" + name + " names no window source: one of";
    for (const Row& r : kRows)
      choice.namedProblem += std::string(&r == kRows                 ? " "
                                         : &r == std::end(kRows) - 1 ? " or "
                                                                     : ", ") +
                             r.name;
  }
  const bool wayland = waylandSession();
  for (const Row& r : kRows)
    if (&r != named && (wayland || std::strcmp(r.name, "x11") == 0))
      choice.order.push_back({&r, ""});
}

// Made at the first snapshot; made again when the desktop has changed.
void update() {
  if (!choice.made) {
    choice.made = true;
    makeOrder();
    chooseFrom(0);
    watchNames();
    return;
  }
  dbus::session_bus::pump(0);  // owner changes that came since
  watchNames();
  if (choice.chosen < choice.order.size() && choice.source.answering &&
      !choice.source.answering()) {
    chooseFrom(0);
    return;
  }
  const auto now = Clock::now();
  for (std::size_t i = 0; i < choice.chosen && i < choice.order.size(); ++i) {
    const Candidate& c = choice.order[i];
    if ((c.signalled || now >= c.nextTry) && ask(i)) return;
  }
}

}  // namespace

std::string window_sources::describe() {
  update();
  std::string out = choice.source.description;
  if (choice.chosen < choice.order.size() && choice.order[choice.chosen].row->connect == x11Row) {
    const std::string x = describeX11();
    if (x.empty())
      out = x11::whyNoDisplay();
    else if (!waylandSession())
      out = x;
  }
  std::string why = choice.namedProblem;
  for (std::size_t i = 0; i < choice.chosen && i < choice.order.size(); ++i) {
    const Candidate& c = choice.order[i];
    if (i == 0 && choice.named)
      why = "FOCUSTAP_WINDOW_SOURCE=" + std::string(c.row->name) + " does not answer: " + c.why;
    else
      why += (why.empty() ? "" : "; ") + c.why;
  }
  if (choice.named && choice.chosen == 0) why = "named by FOCUSTAP_WINDOW_SOURCE";
  return why.empty() ? out : out + " (" + why + ")";
}

bool window_sources::found() {
  update();
  return choice.chosen < choice.order.size() &&
         !(choice.order[choice.chosen].row->connect == x11Row && !x11::mainDisplay());
}

namespace {
std::optional<FrontApp> lastFront;  // what frontmostApplication() gave last
}  // namespace

std::optional<std::string> window_sources::frontTitle(std::int32_t pid) {
  if (!lastFront || lastFront->pid != pid || !lastFront->title || lastFront->title->empty())
    return std::nullopt;
  return lastFront->title;
}

std::optional<FrontApp> frontmostApplication() {
  update();
  lastFront = choice.source.front();
  return lastFront;
}

std::optional<std::vector<WindowEntry>> windowList(std::int32_t ownerPid) {
  return choice.source.windows(ownerPid);
}

}  // namespace platform

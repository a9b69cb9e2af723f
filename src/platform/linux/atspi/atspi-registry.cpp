// The applications on the accessibility bus and the processes behind them: which root element is
// a process's, first contact with an application (a longer budget, and a wait for one that is about
// to join the bus), the toolkit's name, and what a process's memory map says of a web engine.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "platform/linux/atspi/atspi-private.h"
#include "platform/linux/atspi/atspi.h"
#include "platform/linux/process.h"

namespace platform::atspi {
namespace {

// The applications on the accessibility bus by process id, as the last look through the
// registry's list found them. A snapshot of a known application asks the registry nothing; any
// other reads the list again (one call) and asks only the roots not seen before for their process
// id. A process is recognised by its start time as well, so that a reused process id is never
// taken for the application that had it before.
struct KnownApp {
  Ref root;
  unsigned long long started;
  std::int32_t pid = 0;
};
std::unordered_map<std::int32_t, KnownApp> knownApps;

}  // namespace

void forgetApplication(const Ref& root) {
  for (auto it = knownApps.begin(); it != knownApps.end();)
    it = it->second.root == root ? knownApps.erase(it) : std::next(it);
}

// Each application's toolkit by its name on the bus, which it keeps for its connection's life.
std::unordered_map<std::string, std::string> toolkits;

void forgetApplications() {
  knownApps.clear();
  toolkits.clear();
  forgetObjects();
}

const std::string& toolkitOf(const ElementImpl* e) {
  auto& toolkit = e->session->toolkit;
  if (!toolkit) {
    const Ref& root = e->session->application;
    if (const auto it = toolkits.find(root.bus); it != toolkits.end())
      return *(toolkit = it->second);
    const ElementImpl app{1, root, e->session};
    toolkit = ask(&app, [&] { return getToolkitName(app.acc).value_or(""); });
    if (!toolkit->empty()) {
      if (toolkits.size() >= 256) toolkits.clear();
      toolkits[root.bus] = *toolkit;
    }
  }
  return *toolkit;
}

namespace {

// The application root of the process `pid` started at `started`, or none.
Ref findApplication(std::int32_t pid, unsigned long long started,
                    const std::shared_ptr<Session>& session) {
  if (const auto it = knownApps.find(pid);
      it != knownApps.end() && started != 0 && it->second.started == started)
    return it->second.root;
  const ElementImpl d{1, desktop(), session};
  // Applications come and go between two looks, so the registry's list is read every time; only
  // the process ids of roots not seen before are asked, all at once.
  const std::vector<Ref> apps =
      ask(&d, [&] { return getChildren(d.acc); }).value_or(std::vector<Ref>{});
  std::unordered_map<std::string, KnownApp> previous;
  for (auto& [p, app] : knownApps)
    previous.emplace(app.root.bus, KnownApp{app.root, app.started, p});
  knownApps.clear();
  std::vector<Request> asks;
  std::vector<const Ref*> asked;
  for (const Ref& app : apps) {
    if (!app || previous.count(app.bus)) continue;
    asks.push_back({Ref{DBUS_SERVICE_DBUS, DBUS_PATH_DBUS}, DBUS_INTERFACE_DBUS,
                    "GetConnectionUnixProcessID", [bus = app.bus](DBusMessageIter& it) {
                      const char* name = bus.c_str();
                      dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name);
                    }});
    asked.push_back(&app);
  }
  bool slow = false;
  const std::vector<dbus::Message> pids = asks.empty()
                                              ? std::vector<dbus::Message>{}
                                              : timed(
                                                    *session, [&] { return callAll(asks); }, slow);
  std::unordered_map<std::string, std::int32_t> pidOf;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    dbus_uint32_t p = 0;
    if (pids[i] &&
        dbus_message_get_args(pids[i].get(), nullptr, DBUS_TYPE_UINT32, &p, DBUS_TYPE_INVALID) &&
        p <= 0x7fffffff)
      pidOf[asked[i]->bus] = static_cast<std::int32_t>(p);
  }
  Ref found;
  for (const Ref& app : apps) {
    if (!app) continue;
    std::int32_t p = 0;
    unsigned long long s = 0;
    if (const auto it = previous.find(app.bus); it != previous.end()) {
      p = it->second.pid;
      s = it->second.started;
    } else if (const auto it = pidOf.find(app.bus); it != pidOf.end()) {
      p = it->second;
      s = p <= 0 ? 0 : process::startTime(p);
    }
    if (p == pid && !found) found = app;
    if (s != 0) knownApps.emplace(p, KnownApp{app, s, p});
  }
  // A bus that does not answer costs this look its timeout; the application may be among those
  // that did not say.
  if (!found && slow) session->hung = true;
  return found;
}

// The processes the helper was asked about: whether it has reached each on the bus, and whether it
// has waited for one to join (each happens once a process); whether a web engine library is mapped
// into it, as last read.
struct Met {
  unsigned long long started = 0;
  bool reached = false;
  bool awaited = false;
  std::optional<bool> engine;
  std::chrono::steady_clock::time_point engineRead;
};
// Live processes only, at most kMaxMet: one that had ended when met is not kept, and the ended
// ones are swept out when the table has doubled since the last sweep (never a read of every
// process per snapshot, whatever pids a window source names).
std::unordered_map<std::int32_t, Met> met;
constexpr std::size_t kMinSweep = 256, kMaxMet = 4096;
std::size_t sweepAt = kMinSweep;

Met& meet(std::int32_t pid, unsigned long long started) {
  static Met ended;  // what a process that has ended gets: kept nowhere
  if (started == 0) return ended = Met{};
  if (met.size() >= sweepAt && !met.count(pid)) {
    for (auto it = met.begin(); it != met.end();)
      it = process::startTime(it->first) == it->second.started ? std::next(it) : met.erase(it);
    while (met.size() >= kMaxMet / 2)  // thousands alive: the first contact with some is again
      met.erase(met.begin());
    sweepAt = std::max(kMinSweep, 2 * met.size());
  }
  Met& m = met[pid];
  if (m.started != started) {
    m = Met{};
    m.started = started;
  }
  return m;
}

// Whether a process not on the accessibility bus is about to join it: GTK 3 (and the toolkits
// that load its bridge: LibreOffice, Firefox, Chromium) joins when it starts, unless told not to;
// GTK 4 speaks AT-SPI itself. Qt joins only when a client asks for accessibility before it starts,
// or when it is started with its accessibility on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1): then
// KWrite's window is shown before it has joined.
bool aboutToJoin(std::int32_t pid) {
  if (process::startedWith(pid, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"))
    return process::maps(pid, {"libQt5Gui.so", "libQt6Gui.so"}).value_or(false);
  if (!process::maps(pid, {"libatk-bridge-2.0.so", "libgtk-4.so"}).value_or(false)) return false;
  return !process::startedWith(pid, "NO_AT_BRIDGE=1") &&
         !process::startedWith(pid, "GTK_A11Y=none");
}

}  // namespace
}  // namespace platform::atspi

namespace platform {

using namespace atspi;

// A web area is drawn by a web engine: a library of its own (Qt WebEngine, WebKit, WPE, CEF,
// Gecko), or built into the executable in Chromium and Electron, whose toolkit is "Chromium".
// The memory map is read at most every few seconds a process: the kernel takes the process's
// memory-map lock to write it, which costs a millisecond or more while the application is busy. A
// library loaded later is seen at the next read.
bool holdsNoWebArea(const Element& element) {
  constexpr auto kMapFresh = std::chrono::seconds(5);
  const ElementImpl* e = element.get();
  if (!e->acc || e->session->hung) return false;
  Met& m = met[e->session->pid];  // met when the snapshot began
  const auto now = std::chrono::steady_clock::now();
  if (!m.engine || now - m.engineRead > kMapFresh) {
    m.engine = process::maps(
        e->session->pid, {"WebEngineCore", "libwebkit", "libWPEWebKit", "libcef.so", "libxul.so"});
    m.engineRead = now;
  }
  if (m.engine != false) return false;  // an engine, or a map that could not be read
  const std::string& toolkit = toolkitOf(e);
  return !toolkit.empty() && toolkit != "Chromium";
}

namespace {

// `mayWait`: a snapshot's first contact waits for an application about to join the bus; a
// warm-up never waits.
Element applicationElement(std::int32_t pid, bool mayWait) {
  auto session = std::make_shared<Session>();
  if (!atspiReady()) return wrap(Ref{}, session);
  const unsigned long long started = process::startTime(pid);
  Met& m = meet(pid, started);
  if (started != 0 && !m.reached) {
    session->firstContact = true;
    session->deadline = session->created + kFirstContactBudget;
  }
  Ref found = findApplication(pid, started, session);
  if (!found && mayWait && session->firstContact && !m.awaited && aboutToJoin(pid)) {
    m.awaited = true;
    const auto until = session->created + kJoiningWait;
    while (!found && !session->hung && std::chrono::steady_clock::now() + kJoiningPoll < until) {
      std::this_thread::sleep_for(kJoiningPoll);
      found = findApplication(pid, started, session);
    }
  }
  if (found) m.reached = true;
  session->application = found;
  session->pid = pid;
  if (!found) return wrap(Ref{}, session);
  session->roles.emplace(found, kRoleApplication);  // known without asking
  // What the snapshot asks first, in one round trip: the application's windows (an application
  // has a few), and its toolkit unless known.
  std::vector<Request> asks{childCountRequest(found), childrenRequest(found)};
  const bool toolkitKnown = toolkits.count(found.bus) != 0;
  if (!toolkitKnown) asks.push_back(toolkitRequest(found));
  const bool askAddress = wantsAddress(found.bus);
  if (askAddress) asks.push_back(applicationBusAddressRequest(found));
  const ElementImpl app{1, found, session};
  const std::vector<dbus::Message> replies = ask(&app, [&] { return callAll(asks); });
  if (!session->hung && replies.size() == asks.size()) {
    Session::Children kids;
    kids.count = childCountOf(replies[0].get());
    if (auto items = childrenOfReply(replies[1].get()); items && kids.count >= 0) {
      if (items->size() >= static_cast<std::size_t>(kids.count))
        items->resize(static_cast<std::size_t>(kids.count));
      kids.items = std::move(*items);
      session->children.emplace(found, std::move(kids));
    }
    if (!toolkitKnown) {
      session->toolkit = stringOfReply(replies[2].get()).value_or("");
      if (!session->toolkit->empty()) toolkits[found.bus] = *session->toolkit;
    }
    if (askAddress) reachDirectly(found.bus, pid, replies.back().get());
  }
  return wrap(std::move(found), session);
}

}  // namespace

Element createApplicationElement(std::int32_t pid) { return applicationElement(pid, true); }

bool isFirstContact(const Element& application) { return application.get()->session->firstContact; }

void setMessagingTimeout(const Element& e, float seconds) {
  Session& s = *e.get()->session;
  const auto budget =
      std::chrono::milliseconds(static_cast<long long>(std::clamp(seconds, 0.001f, 60.0f) * 2000));
  s.budget = budget;
  s.deadline =
      s.created +
      (s.firstContact ? std::max<std::chrono::milliseconds>(budget, kFirstContactBudget) : budget);
}

}  // namespace platform

namespace platform::atspi {
namespace {

// First contact ahead: an application that activates a window is reached a moment later, as a
// snapshot would reach it (its process, its own socket, its toolkit, its active window and the
// focus in it, which a search finds once and the next snapshot only checks), so that the double
// tap that follows the switch finds it all known. From the main loop, never inside the event's
// handler; within a short budget, and only the last application activated: one that does not
// answer at once (busy starting) is left for the snapshot. Once an application every few seconds.
constexpr auto kWarmUpDelay = std::chrono::milliseconds(100);
constexpr auto kWarmUpBudget = std::chrono::milliseconds(250);
constexpr auto kWarmUpAgain = std::chrono::seconds(5);

constexpr int kWarmUpTries = 4;  // an application that has not joined the registry's list yet

std::string warmNext;  // the application's name on the bus
int warmTries = 0;
guint warmTimer = 0;
std::unordered_map<std::string, std::chrono::steady_clock::time_point> warmed;

// False when the application is not in the registry's list yet: to be tried again.
bool warmUp(const std::string& bus) {
  const auto now = std::chrono::steady_clock::now();
  if (const auto it = warmed.find(bus); it != warmed.end() && now - it->second < kWarmUpAgain)
    return true;
  const std::int32_t pid = busProcessId(bus);
  const unsigned long long started = pid > 0 ? process::startTime(pid) : 0;
  if (started == 0) return true;
  const Element app = applicationElement(pid, false);
  Session& s = *app.get()->session;
  if (!app.get()->acc) {
    if (s.firstContact) meet(pid, started).reached = false;
    return false;
  }
  if (warmed.size() >= 256) warmed.clear();
  warmed[bus] = now;
  if (app.get()->acc.bus != bus) return true;
  s.deadline = std::min(s.deadline, s.created + kWarmUpBudget);
  wakeAccessibilityTree(app);
  Value v;
  if (copyAttributeValue(app, "AXFocusedWindow", v) == 0)
    copyAttributeValue(app, "AXFocusedUIElement", v);
  // Not answering within the budget: the snapshot's first contact is still to come.
  if (s.hung) meet(pid, started).reached = false;
  return true;
}

gboolean warmUpNow(gpointer) {
  warmTimer = 0;
  if (warmNext.empty() || !connection() || warmUp(warmNext) || ++warmTries >= kWarmUpTries) {
    warmNext.clear();
    return G_SOURCE_REMOVE;
  }
  warmTimer = g_timeout_add(static_cast<guint>(kWarmUpDelay.count()) * 2, warmUpNow, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void warmUpSoon(const std::string& bus) {
  if (bus != warmNext) warmTries = 0;
  warmNext = bus;
  if (!warmTimer)
    warmTimer = g_timeout_add(static_cast<guint>(kWarmUpDelay.count()), warmUpNow, nullptr);
}

}  // namespace platform::atspi

// What the AT-SPI files share: a snapshot's session with its application and its budget, the
// element handle, and what each file offers the others. Accessibility on Linux is answered from
// AT-SPI2 in the platform's attribute names: atspi-bus.cpp (the buses and trust),
// atspi-restart.cpp (libatspi started again on a new bus), atspi-registry.cpp (the applications
// on the bus, first contact), atspi-tree.cpp (elements, walks,
// Collection), atspi-focus.cpp (the focused element), atspi-text.cpp (text, selections, the
// toolkits' offset faults) and atspi-names.cpp (the attribute names).
//
// Every libatspi call runs on the main thread and is bounded by what is left of its snapshot's
// budget: all the calls of one snapshot together get twice the messaging timeout, and those of the
// first snapshot to reach an application 2 s, so an application that answers slowly while it
// starts or builds its tree for its first client (LibreOffice) loses nothing, and a frozen one
// costs a snapshot at most its budget. A first contact with an application that has told its
// active window and that window's name in its events while the helper ran (window:activate, and
// a rename of that window) gets the budget of any snapshot: its title is known whatever it
// answers. libatspi waits out a timeout once or twice (it compares whole milliseconds after a
// poll of exactly that long), so each call may wait half of what is left. An application is taken for hung only when a call reached its timeout without an
// answer; it is not asked again in that snapshot.
// The bus itself is reached first from a worker thread with a deadline, so a bus that never answers
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace platform::atspi {

// All the accessibility calls of one snapshot, unless the messaging timeout says otherwise; and the
// limit of calls outside snapshots.
constexpr auto kSnapshotBudget = std::chrono::milliseconds(500);
constexpr int kCallTimeoutMs = 125;
// The first snapshot to reach an application: LibreOffice answers its first calls in 250 to 500 ms
// each. The wait for an application that is to join the bus but has not yet (GTK 4 joins about
// 150 ms after its window is shown) is part of it.
constexpr auto kFirstContactBudget = std::chrono::milliseconds(2000);
constexpr auto kJoiningWait = std::chrono::milliseconds(1000);
constexpr auto kJoiningPoll = std::chrono::milliseconds(20);
// How long the bus gets to answer before a trust query says no.
constexpr int kBusTimeoutMs = 250;
// Embedded objects expanded into one selection, and how deep.
constexpr int kMaxEmbeds = 256, kMaxEmbedDepth = 4;
// The search for the focused element where a window offers no Collection.
constexpr int kFocusSearchVisits = 512, kFocusSearchDepth = 32;
constexpr std::size_t kFocusSearchChildren = 64;

// What a snapshot learns about its application: whether it stopped answering, its active
// window once found, and the roles and children read so far. libatspi serves none of these from
// its cache without an event loop of its own, and a snapshot asks for several twice (the walk up
// from the focused element and the walk down from the window cross).
struct Session {
  struct Children {
    int count = -1;                       // -1: the count could not be read
    std::vector<AtspiAccessible*> items;  // the first ones, read in order; null where a read failed
  };
  bool hung = false;
  bool firstContact = false;  // the helper has not reached the application before
  const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline = created + kSnapshotBudget;
  const AtspiAccessible* application = nullptr;  // the element the snapshot was created for
  std::int32_t pid = 0;                          // of the application
  std::optional<std::string> toolkit;            // of the application, once read
  bool windowKnown = false;
  AtspiAccessible* window = nullptr;
  // The window's name as the application's activation event told it, where the window was
  // taken from that event: the title when the application does not answer.
  std::optional<std::string> windowTitle;
  // All the calls of a snapshot that is not a first contact, as the messaging timeout says.
  std::chrono::milliseconds budget = kSnapshotBudget;
  // Chromium's page tree is woken once the window's title has been read: an application that
  // answers slowly at first contact (LibreOffice) is asked for its title before anything else.
  bool wakePending = false;
  // A selection read in this snapshot met a password field: none is read again (every element
  // above it holds it as well).
  bool secretMet = false;
  // The trees plugged into the window (WebKitGTK's web views), once looked for; referenced.
  std::optional<std::vector<AtspiAccessible*>> plugged;
  // Keys hold a reference of their own, so that no address is reused while remembered.
  std::unordered_map<AtspiAccessible*, AtspiRole> roles;
  std::unordered_map<AtspiAccessible*, Children> children;
  std::unordered_map<AtspiAccessible*, AtspiAccessible*> parents;  // both referenced; null: none

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (window) g_object_unref(window);
    for (AtspiAccessible* view : plugged.value_or(std::vector<AtspiAccessible*>{}))
      g_object_unref(view);
    for (auto& [acc, role] : roles)
      g_object_unref(acc);
    for (auto& [acc, parent] : parents) {
      if (parent) g_object_unref(parent);
      g_object_unref(acc);
    }
    for (auto& [acc, kids] : children) {
      for (AtspiAccessible* k : kids.items)
        if (k) g_object_unref(k);
      g_object_unref(acc);
    }
  }
};

}  // namespace platform::atspi

struct platform::ElementImpl {
  long refs;
  AtspiAccessible* acc;  // owned reference; null for an application that is not on the bus
  std::shared_ptr<atspi::Session> session;
};

namespace platform::atspi {

// A string libatspi handed over, as well-formed UTF-8; empty for null.
inline std::string take(gchar* s) {
  std::string out = s ? utf8::wellFormed(s) : std::string();
  g_free(s);
  return out;
}

// What libatspi gives back when a call got no answer.
template <typename T>
bool unanswered(const T& r) {
  if constexpr (std::is_same_v<T, std::string>)
    return r.empty();
  else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
    return static_cast<long long>(r) <= 0;
  else
    return !r;  // pointers, optionals
}

// Runs `call` (libatspi calls) within the snapshot's budget. Sets `timedOut` when the call waited
// out its limit without an answer; gives the empty value without calling once the budget is spent.
template <typename F>
auto timed(Session& s, F&& call, bool& timedOut) -> decltype(call()) {
  timedOut = false;
  using Ms = std::chrono::milliseconds;
  const auto start = std::chrono::steady_clock::now();
  const auto left = std::chrono::duration_cast<Ms>(s.deadline - start).count();
  if (left < 2) {
    timedOut = true;
    return decltype(call()){};
  }
  const int limit = static_cast<int>(left / 2);
  atspi_set_timeout(limit, limit);
  auto r = call();
  atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
  timedOut = std::chrono::steady_clock::now() - start >= Ms(limit) && unanswered(r);
  return r;
}

// Runs one libatspi call unless the application has stopped answering or the snapshot's budget is
// spent; a call that times out marks the application hung.
template <typename F>
auto ask(const ElementImpl* e, F&& call) -> decltype(call()) {
  if (!e->acc || e->session->hung) return decltype(call()){};
  bool timedOut = false;
  auto r = timed(*e->session, std::forward<F>(call), timedOut);
  if (timedOut) e->session->hung = true;
  return r;
}

// ---- atspi-bus.cpp ----

// libatspi, started once the accessibility bus has told its address and let a client in, and
// started again on the bus that is there now after its connection closed.
bool atspiReady();

// ---- atspi-restart.cpp ----

// Notes every application object libatspi makes from now on. Before its first start.
void noteApplications();
// atspi_exit(), then atspi_init() on AT_SPI_BUS_ADDRESS, with every application object libatspi
// still holds made good on the new connection (a new bus gives out the old bus's names again).
// False when it did not start, or when libatspi's objects are of a layout not known here.
bool startAgain();
// After each start: libatspi's desktop made, and a reference of our own kept on the registry's
// application object. libatspi files it under the registry's unique name too, without a reference
// for that entry, and a later bus whose registry (or one of whose applications) gets a name
// filed so drops a reference there that was never taken: the object would be freed while
// libatspi still uses it.
void holdRegistry();

// ---- atspi-registry.cpp ----

// After a failed read on an application: it may have left the bus, so look for it afresh.
void forgetApplication(const AtspiAccessible* root);
// The bus has gone away: every application on it.
void forgetApplications();
// The toolkit name of the snapshot's application ("gtk", "GTK", "Qt", "Gecko", "Chromium" for
// Chromium and Electron); empty when it cannot be read. libatspi keeps it once read.
const std::string& toolkitOf(const ElementImpl* e);

// ---- atspi-tree.cpp ----

Element wrap(AtspiAccessible* acc, const std::shared_ptr<Session>& s);
bool hasState(const ElementImpl* e, AtspiStateType state);
AtspiRole roleOf(const ElementImpl* e);
// The child count of `e` and its first `want` children (fewer if it has fewer).
const Session::Children& childrenOf(const ElementImpl* e, std::size_t want);
// A new reference to the parent of `e`, or null; read once a snapshot (the walks up from the
// focused element cross).
AtspiAccessible* parentOf(const ElementImpl* e);
// A new reference to the application's active window, or null.
AtspiAccessible* activeWindow(const ElementImpl* app);
// A new reference to the page that holds the web area `area` (an <iframe>'s document) in the
// snapshot's window, or null when `area` is the outermost.
AtspiAccessible* outermostWebArea(const ElementImpl* area);
bool hasCollection(const ElementImpl* e);
// Wakes the snapshot's page tree if the snapshot asked for it and has not yet done so.
void wakePendingTree(const ElementImpl* e);
// Collection match rules for one state or one role.
struct RuleUnref {
  void operator()(AtspiMatchRule* r) const { g_object_unref(r); }
};
using Rule = std::unique_ptr<AtspiMatchRule, RuleUnref>;
Rule stateRule(AtspiStateType state);
Rule roleRule(AtspiRole role);
// The first `count` elements (0: all) below `root`, in pre-order, that `rule` matches, each a new
// reference: one call, the application walks its own tree. `failed` tells a failed call from no
// match.
std::vector<AtspiAccessible*> matches(const ElementImpl* root, AtspiMatchRule* rule, int count,
                                      bool& failed);
AtspiAccessible* firstMatch(const ElementImpl* root, AtspiMatchRule* rule, bool& failed);
// The trees that other processes plug into `window` (WebKitGTK's web views, each drawn by a web
// process), as the elements below each plug's root, each a new reference.
std::vector<AtspiAccessible*> pluggedViews(const ElementImpl* window);
// A new reference to the page SHOWING in a web view of `window`, or null.
AtspiAccessible* pluggedWebArea(const ElementImpl* window);
// Whether `e` lies below `root` within `levels` levels, each step up from an element whose index
// in its parent is below `children`.
bool below(const ElementImpl* root, AtspiAccessible* e, std::int64_t levels,
           std::size_t children = SIZE_MAX);

// ---- atspi-focus.cpp ----

// Keeps the element each application last named focused in its focus events, which the main
// loop's GLib context delivers. Main thread, once libatspi has started.
// Again after a restart of libatspi, which forgets what the bus was asked to send.
void listenForFocus();
// The bus has gone away: the elements named and remembered on it.
void forgetFocus();
// A new reference to the focused element in `window`, or null.
AtspiAccessible* focusedIn(const ElementImpl* window);
// A new reference to the window the application `app` last said it activated (window:activate),
// unless it has said since that the window lost it; null if none. `title`: the window's name as
// the event gave it, if any.
AtspiAccessible* windowFromEvents(const ElementImpl* app, std::optional<std::string>& title);
// The name the snapshot's application last gave the window `window` in its events, if that window
// is the one it last activated.
std::optional<std::string> titleFromEvents(const ElementImpl* window);

// ---- atspi-text.cpp ----

// The DocURL (or URI) of a document.
std::optional<std::string> documentUrl(const ElementImpl* e);
// The selected text of `e`, embedded objects expanded; never a password field's.
std::optional<std::string> selection(const ElementImpl* e);

}  // namespace platform::atspi

// What the AT-SPI files share: the objects of the accessibility bus, the calls made to them, a
// snapshot's session with its application and its budget, the element handle, and what each file
// offers the others. Accessibility on Linux is answered from AT-SPI2, spoken over its own D-Bus
// connection, in the platform's attribute names: atspi-bus.cpp (the bus's address, the
// connection, the trust), atspi-calls.cpp (the AT-SPI methods and properties the helper uses, and
// their answers), atspi-registry.cpp (the applications on the bus, first contact), atspi-tree.cpp
// (elements, walks, Collection), atspi-focus.cpp (the focused element, and the events that name
// it), atspi-text.cpp (text, selections, the toolkits' offset faults) and atspi-names.cpp (the
// attribute names).
//
// Every call runs on the main thread and is bounded by what is left of its snapshot's budget:
// all the calls of one snapshot together get twice the messaging timeout, and those of the first
// snapshot to reach an application 2 s, so an application that answers slowly while it starts or
// builds its tree for its first client (LibreOffice) loses nothing, and a frozen one costs a
// snapshot at most its budget. A first contact with an application that has told its active
// window and that window's name in its events while the helper ran (window:activate, and a rename
// of that window) gets the budget of any snapshot: its title is known whatever it answers. Each
// call waits at most half of what is left; independent ones are sent together and share that
// wait. An application is taken for hung only when a call got no answer in time; it is not asked
// again in that snapshot.
//
// The bus is connected to from a worker thread with a deadline, so a bus that never answers
// cannot hold the main thread. The events the helper listens to are read and dispatched from the
// main loop, as they come, never inside a call: a handler only notes what the event says.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/dbus/reply.h"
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
constexpr std::size_t kFocusSearchChildren = 64, kFocusSearchWave = 8;
// Wanting no more children than this, a read asks for them with their count.
constexpr std::size_t kFewChildren = 4;

// An object on the accessibility bus: the bus name of the application that serves it and its
// path. Empty: none.
struct Ref {
  std::string bus, path;
  explicit operator bool() const { return !bus.empty() && !path.empty(); }
  friend bool operator==(const Ref& a, const Ref& b) { return a.path == b.path && a.bus == b.bus; }
  friend bool operator!=(const Ref& a, const Ref& b) { return !(a == b); }
};
struct RefHash {
  std::size_t operator()(const Ref& r) const {
    return std::hash<std::string>()(r.bus) * 31 + std::hash<std::string>()(r.path);
  }
};
template <typename T>
using RefMap = std::unordered_map<Ref, T, RefHash>;

// Roles and states as the bus numbers them (AtspiRole, AtspiStateType).
enum Role : std::uint32_t {
  kRoleInvalid = 0,
  kRoleFiller = 20,
  kRoleFrame = 23,
  kRoleList = 31,
  kRoleListItem = 32,
  kRolePageTab = 37,
  kRolePasswordText = 40,
  kRoleTable = 55,
  kRoleTableCell = 56,
  kRoleTerminal = 60,
  kRoleTree = 65,
  kRoleTreeTable = 66,
  kRoleApplication = 75,
  kRoleTreeItem = 91,
  kRoleDocumentSpreadsheet = 92,
  kRoleDocumentPresentation = 93,
  kRoleDocumentText = 94,
  kRoleDocumentWeb = 95,
  kRoleListBox = 98,
};
enum State : std::uint32_t {
  kStateActive = 1,
  kStateDefunct = 6,
  kStateEditable = 7,
  kStateFocusable = 11,
  kStateFocused = 12,
  kStateShowing = 25,
  kStateVisible = 30,
  kStateManagesDescendants = 31,
};
using States = std::uint64_t;  // bit n: state n
constexpr bool has(States set, State s) { return (set >> s) & 1; }

// ---- atspi-bus.cpp ----

// The connection to the accessibility bus, made once the bus's launcher has told its address and
// the bus let the helper in, and made again on the bus that is there now after it closed (a new
// bus is a new connection: nothing of the old one is kept). Main thread only.
bool atspiReady();
DBusConnection* connection();  // null while there is none
// After a call, what it left read and not yet dispatched (events that came before its answer)
// gets a turn of the main loop.
void dispatchLater();
// Called for each signal that comes on the connection, from the main loop.
using SignalHandler = void (*)(DBusMessage*);
void onSignals(SignalHandler handler);
// Adds a match rule on the bus, without waiting for an answer.
void addMatch(const std::string& rule);

// ---- atspi-peers.cpp ----

// The connection a call to `target` goes over: its application's own socket once the helper has
// connected to it and checked it, else the bus.
DBusConnection* connectionFor(const Ref& target);
// Whether the application with that name on the bus has not yet been asked for its own socket;
// once a snapshot (a socket it has closed is seen then).
bool wantsAddress(const std::string& bus);
// The answer to GetApplicationBusAddress from the application `bus` (process `pid`): connects to
// the socket it names, in the background. Once an application.
void reachDirectly(const std::string& bus, std::int32_t pid, DBusMessage* addressReply);
// Whether an address an application gave for its own socket may be connected to: a Unix socket
// by path or abstract name, one transport, no other keys.
bool acceptableAddress(std::string_view address);
// After calls over an application's socket: what else came on it is dropped.
void drainPeer(DBusConnection* c);
// The bus has gone away: the applications' sockets too.
void forgetPeers();

// ---- atspi-calls.cpp ----

// The limit of each call made now (`timed` sets it for a snapshot's calls), and whether the
// last call made got no answer within it.
extern int callTimeoutMs;
extern bool lastCallTimedOut;

// A call of `method` of `interface` on the object `r`, its arguments appended by `args`.
struct Request {
  Ref target;
  const char* interface;
  const char* method;
  std::function<void(DBusMessageIter&)> args;
};
// Sends it and waits for its answer within callTimeoutMs: the reply, or null (an error, no answer).
dbus::Message call(const Request& request);
// Sends them all at once and waits for their answers together, within callTimeoutMs of the
// first; in the requests' order, null where none came. Once one has gone unanswered the rest are
// not waited for.
std::vector<dbus::Message> callAll(const std::vector<Request>& requests);

// Each read as a request, to be sent alone or with others (callAll), and as the reading of its
// reply; some also as one call.
// Accessible
Request nameRequest(const Ref& r);
std::optional<std::string> nameOf(DBusMessage* reply);
std::optional<std::string> getName(const Ref& r);
Request roleRequest(const Ref& r);
std::optional<std::uint32_t> roleOfReply(DBusMessage* reply);
Request statesRequest(const Ref& r);
std::optional<States> statesOf(DBusMessage* reply);
Request childCountRequest(const Ref& r);
int childCountOf(DBusMessage* reply);  // -1 when unanswered
Request childRequest(const Ref& r, int index);
Ref refOf(DBusMessage* reply);  // of a reply that holds one object, (so) or v(so)
std::optional<std::string> stringOfReply(DBusMessage* reply);  // s or v(s)
Request childrenRequest(const Ref& r);
std::optional<std::vector<Ref>> childrenOfReply(DBusMessage* reply);
std::optional<std::vector<Ref>> getChildren(const Ref& r);
Request parentRequest(const Ref& r);
int getIndexInParent(const Ref& r);  // -1 when unanswered
std::optional<std::map<std::string, std::string>> getAttributes(const Ref& r);
Request interfacesRequest(const Ref& r);
std::optional<std::vector<std::string>> interfacesOf(DBusMessage* reply);
// Application
Request toolkitRequest(const Ref& app);
Request applicationBusAddressRequest(const Ref& app);
std::optional<std::string> getToolkitName(const Ref& app);
// Collection: the first `count` elements (0: all) below `r` that `rule` matches, in canonical
// order.
struct MatchRule {
  States states = 0;
  std::map<std::string, std::string> attributes;
  std::vector<std::uint32_t> roles;     // any of them
  std::vector<std::string> interfaces;  // all of them
};
std::optional<std::vector<Ref>> getMatches(const Ref& r, const MatchRule& rule, int count);
// Component: width and height in window coordinates.
std::optional<std::pair<int, int>> getSize(const Ref& r);
// Document
Request documentAttributeRequest(const Ref& r, const char* name);  // `name` outlives it
// Hypertext and Hyperlink
int getLinkIndex(const Ref& r, int offset);  // -1 when none
Ref getLink(const Ref& r, int index);
Ref getLinkObject(const Ref& link, int index);
// Text
Request nSelectionsRequest(const Ref& r);
int nSelectionsOf(DBusMessage* reply);  // -1 when unanswered
Request selectionRequest(const Ref& r, int index);
std::optional<std::pair<int, int>> selectionOf(DBusMessage* reply);
std::optional<std::string> getText(const Ref& r, int start, int end);
// The bus's own word on the process behind a bus name; 0 when it does not say in time.
std::int32_t busProcessId(const std::string& busName);

// The registry's root: its children are the applications' roots.
Ref desktop();

// What a snapshot learns about its application: whether it stopped answering, its active
// window once found, and the roles, interfaces, children and parents read so far (a snapshot asks
// for several twice: the walk up from the focused element and the walk down from the window
// cross).
struct Session {
  struct Children {
    int count = -1;          // -1: the count could not be read
    std::vector<Ref> items;  // the first ones, read in order; empty where a read failed
  };
  bool hung = false;
  bool firstContact = false;  // the helper has not reached the application before
  const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline = created + kSnapshotBudget;
  Ref application;                     // the element the snapshot was created for
  std::int32_t pid = 0;                // of the application
  std::optional<std::string> toolkit;  // of the application, once read
  bool windowKnown = false;
  bool windowAskedAhead = false;  // what the snapshot asks of it and of its focus, asked ahead
  Ref window;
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
  // The trees plugged into the window (WebKitGTK's web views), once looked for.
  std::optional<std::vector<Ref>> plugged;
  RefMap<std::uint32_t> roles;
  RefMap<Children> children;
  RefMap<Ref> parents;  // empty: none
  RefMap<std::optional<std::string>> names;
  RefMap<std::optional<States>> states;
  struct TextSelection {
    int count = -1;  // -1: unanswered, or no text
    std::optional<std::pair<int, int>> first;
  };
  RefMap<TextSelection> textSelections;
  // A document's URL, and a web area's page's URL (the outermost page's), once read.
  RefMap<std::optional<std::string>> documentUrls, pageUrls;
};

}  // namespace platform::atspi

struct platform::ElementImpl {
  long refs;
  atspi::Ref acc;  // empty for an application that is not on the bus
  std::shared_ptr<atspi::Session> session;
};

namespace platform::atspi {

// Runs `call` (calls to the bus) within the snapshot's budget. Sets `timedOut` when a call went
// unanswered within its limit; gives the empty value without calling once the budget is spent.
template <typename F>
auto timed(Session& s, F&& call, bool& timedOut) -> decltype(call()) {
  timedOut = false;
  using Ms = std::chrono::milliseconds;
  const auto left = std::chrono::duration_cast<Ms>(s.deadline - std::chrono::steady_clock::now());
  if (left.count() < 2) {
    timedOut = true;
    return decltype(call()){};
  }
  callTimeoutMs = static_cast<int>(left.count() / 2);
  lastCallTimedOut = false;
  auto r = call();
  timedOut = lastCallTimedOut;
  callTimeoutMs = kCallTimeoutMs;
  lastCallTimedOut = false;
  return r;
}

// Runs calls unless the application has stopped answering or the snapshot's budget is spent; a
// call that times out marks the application hung.
template <typename F>
auto ask(const ElementImpl* e, F&& call) -> decltype(call()) {
  if (!e->acc || e->session->hung) return decltype(call()){};
  bool timedOut = false;
  auto r = timed(*e->session, std::forward<F>(call), timedOut);
  if (timedOut) e->session->hung = true;
  return r;
}

// ---- atspi-registry.cpp ----

// After a failed read on an application: it may have left the bus, so look for it afresh.
void forgetApplication(const Ref& root);
// The bus has gone away: every application on it.
void forgetApplications();
// Reaches the application with that name on the bus soon, from the main loop, as a snapshot
// would: it has just activated a window.
void warmUpSoon(const std::string& bus);
// The toolkit name of the snapshot's application ("gtk", "GTK", "Qt", "Gecko", "Chromium" for
// Chromium and Electron); empty when it cannot be read.
const std::string& toolkitOf(const ElementImpl* e);

// ---- atspi-tree.cpp ----

Element wrap(Ref acc, const std::shared_ptr<Session>& s);
// What a snapshot reads of an element, each once: asked for together, the reads of one element
// cost one round trip. A snapshot asks ahead for what its next questions will need (the window's
// name and interfaces, the focused element's role, interfaces, states, parent and selection, the
// same of each element it climbs to).
enum Want : unsigned {
  kWantName = 1,
  kWantRole = 2,
  kWantInterfaces = 4,
  kWantStates = 8,
  kWantParent = 16,
  kWantTextSelection = 32,  // the number of selections and the first one
  kWantChildCount = 64,
};
// What the snapshot asks of its focused element.
constexpr unsigned kWantFocus = kWantRole | kWantInterfaces | kWantParent | kWantTextSelection;
void prefetch(const ElementImpl* e, unsigned want);
void prefetch(const std::vector<std::pair<Ref, unsigned>>& elements,
              const std::shared_ptr<Session>& session);
std::optional<States> statesOf(const ElementImpl* e);
std::optional<std::string> nameOf(const ElementImpl* e);
const Session::TextSelection& textSelectionOf(const ElementImpl* e);
// The interfaces, kept for the connection's life (an object's never change), are forgotten
// with the bus.
void forgetObjects();
bool hasState(const ElementImpl* e, State state);
std::uint32_t roleOf(const ElementImpl* e);
// Whether `e` offers an interface ("org.a11y.atspi.Text"), read once a snapshot.
bool hasInterface(const ElementImpl* e, const char* interface);
// The child count of `e` and its first `want` children (fewer if it has fewer).
const Session::Children& childrenOf(const ElementImpl* e, std::size_t want);
// The parent of `e`, or none; read once a snapshot (the walks up from the focused element cross).
Ref parentOf(const ElementImpl* e);
// The application's active window, or none.
Ref activeWindow(const ElementImpl* app);
// The page that holds the web area `area` (an <iframe>'s document) in the snapshot's window, or
// none when `area` is the outermost.
Ref outermostWebArea(const ElementImpl* area);
bool hasCollection(const ElementImpl* e);
// Wakes the snapshot's page tree if the snapshot asked for it and has not yet done so.
void wakePendingTree(const ElementImpl* e);
// Collection match rules for one state or one role.
MatchRule stateRule(State state);
MatchRule roleRule(std::uint32_t role);
// The first `count` elements (0: all) below `root`, in pre-order, that `rule` matches: one call,
// the application walks its own tree. `failed` tells a failed call from no match.
std::vector<Ref> matches(const ElementImpl* root, const MatchRule& rule, int count, bool& failed);
Ref firstMatch(const ElementImpl* root, const MatchRule& rule, bool& failed);
// The trees that other processes plug into `window` (WebKitGTK's web views, each drawn by a web
// process), as the elements below each plug's root.
std::vector<Ref> pluggedViews(const ElementImpl* window);
// The page SHOWING in a web view of `window`, or none.
Ref pluggedWebArea(const ElementImpl* window);
// Whether `e` lies below `root` within `levels` levels, each step up from an element whose index
// in its parent is below `children`.
bool below(const ElementImpl* root, const Ref& e, std::int64_t levels,
           std::size_t children = SIZE_MAX);

// ---- atspi-focus.cpp ----

// Asks the applications for the events that name the focus and the active window, and keeps
// what they name: on each new connection.
void listenForFocus();
// The bus has gone away: the elements named and remembered on it.
void forgetFocus();
// The focused element in `window`, or none.
Ref focusedIn(const ElementImpl* window);
// The element that is likely to be focused in `window`, asked ahead: the one its application
// last named in its events, else the one the last search of that window found; none if neither.
Ref likelyFocus(const Ref& window);
// The window the application `app` last said it activated (window:activate), unless it has said
// since that the window lost it; none if none. `title`: the window's name as the event gave it.
Ref windowFromEvents(const ElementImpl* app, std::optional<std::string>& title);
// The name the snapshot's application last gave the window `window` in its events, if that window
// is the one it last activated.
std::optional<std::string> titleFromEvents(const ElementImpl* window);

// ---- atspi-text.cpp ----

// The DocURL (or URI) of a document.
std::optional<std::string> documentUrl(const ElementImpl* e);
// The selected text of `e`, embedded objects expanded; never a password field's.
std::optional<std::string> selection(const ElementImpl* e);

}  // namespace platform::atspi

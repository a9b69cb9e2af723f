// Accessibility on Linux, answered from AT-SPI2 in the platform's attribute names.
//
// Trust: the desktop's accessibility bus answers and accessibility is on (org.a11y.Status
// "IsEnabled"). promptForTrust turns "IsEnabled" on: the one desktop setting the helper ever
// changes, and only when the host asks.
//
// Every libatspi call runs on the main thread and is bounded by what is left of its snapshot's
// budget: all the calls of one snapshot together get twice the messaging timeout, and those of the
// first snapshot to reach an application 2 s, so an application that answers slowly while it
// starts or builds its tree for its first client (LibreOffice) loses nothing, and a frozen one
// costs a snapshot at most its budget. libatspi waits out a timeout once or twice (it
// compares whole milliseconds after a poll of exactly that long), so each call may wait half of
// what is left. An application is taken for hung only when a call reached its timeout without an
// answer; it is not asked again in that snapshot.
// The bus itself is reached first from a worker thread with a deadline, so a bus that never answers
// cannot hold the main thread.
#include "platform/linux/access.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/linux/dbus_reply.h"
#include "platform/linux/probe.h"
#include "platform/linux/process.h"
#include "platform/linux/session_bus.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace {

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
  // Keys hold a reference of their own, so that no address is reused while remembered.
  std::unordered_map<AtspiAccessible*, AtspiRole> roles;
  std::unordered_map<AtspiAccessible*, Children> children;
  std::unordered_map<AtspiAccessible*, AtspiAccessible*> parents;  // both referenced; null: none

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (window) g_object_unref(window);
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

}  // namespace

struct platform::ElementImpl {
  long refs;
  AtspiAccessible* acc;  // owned reference; null for an application that is not on the bus
  std::shared_ptr<Session> session;
};

namespace platform {
namespace {

// How long the bus gets to answer before a trust query says no.
constexpr int kBusTimeoutMs = 250;
// Embedded objects expanded into one selection, and how deep.
constexpr int kMaxEmbeds = 256, kMaxEmbedDepth = 4;
// The search for the focused element where a window offers no Collection.
constexpr int kFocusSearchVisits = 512, kFocusSearchDepth = 32;
constexpr std::size_t kFocusSearchChildren = 64;

std::string take(gchar* s) {
  std::string out = s ? utf8::wellFormed(s) : std::string();
  g_free(s);
  return out;
}

// ---- The buses ----

// libdbus rather than GIO: libatspi already loads it, and GIO would add its own half a dozen
// libraries (about 1.5 MB resident) for three method calls.
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

using dbus_reply::Message;

// One call to the accessibility bus launcher, given up after kBusTimeoutMs: its reply, or null.
Message callBus(const char* interface, const char* method,
                const std::function<void(DBusMessageIter&)>& args = {}) {
  Message none(nullptr, dbus_message_unref);
  DBusConnection* bus = session_bus::get();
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
  return dbus_reply::send(bus, call.get(), kBusTimeoutMs);
}

void appendStrings(DBusMessageIter& it, std::initializer_list<const char*> strings) {
  for (const char* s : strings)
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s);
}

bool accessibilityEnabled() {
  const Message r = callBus(kProperties, "Get", [](DBusMessageIter& it) {
    appendStrings(it, {"org.a11y.Status", "IsEnabled"});
  });
  return dbus_reply::variantBool(r.get()).value_or(false);
}

// Whether the accessibility bus at `address` lets a client in, asked from a worker thread with a
// deadline: libatspi's own first contact waits on the calling thread for as long as the bus takes
// (25 s for a stopped one).
bool accessibilityBusAnswers(const std::string& address) {
  static Probe<bool> probe(kBusTimeoutMs);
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

// libatspi, started once the accessibility bus has told its address and let a client in.
bool atspiReady() {
  static bool ready = false;
  if (ready) return true;
  const Message r = callBus("org.a11y.Bus", "GetAddress");
  DBusMessageIter it;
  if (!r || !dbus_message_iter_init(r.get(), &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return false;
  const char* address = nullptr;
  dbus_message_iter_get_basic(&it, &address);
  if (!address || !*address || !accessibilityBusAnswers(address)) return false;
  g_setenv("AT_SPI_BUS_ADDRESS", address, TRUE);  // atspi_init asks nobody else
  if (atspi_init() > 1) return false;
  atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
  ready = true;
  return true;
}

// ---- Applications ----

// The applications on the accessibility bus by process id, as the last look through the
// registry's list found them. A snapshot of a known application asks the registry nothing; any
// other reads the list again (a call per application) and asks only the roots not seen before for
// their process id. A process is recognised by its start time as well, so that a reused process
// id is never taken for the application that had it before.
struct KnownApp {
  AtspiAccessible* root;  // owned reference
  unsigned long long started;
  std::int32_t pid = 0;
};
std::unordered_map<std::int32_t, KnownApp> knownApps;

// After a failed read on an application: it may have left the bus, so look for it afresh.
void forgetApplication(const AtspiAccessible* root) {
  for (auto it = knownApps.begin(); it != knownApps.end();) {
    if (it->second.root == root) {
      g_object_unref(it->second.root);
      it = knownApps.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Elements ----

Element wrap(AtspiAccessible* acc, const std::shared_ptr<Session>& s) {
  return Element(new ElementImpl{1, acc, s});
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

bool hasState(const ElementImpl* e, AtspiStateType state) {
  return ask(e, [&] {
    AtspiStateSet* set = atspi_accessible_get_state_set(e->acc);
    const bool has = set && atspi_state_set_contains(set, state);
    if (set) g_object_unref(set);
    return has;
  });
}

AtspiRole roleOf(const ElementImpl* e) {
  if (!e->acc) return ATSPI_ROLE_INVALID;
  auto& roles = e->session->roles;
  if (const auto it = roles.find(e->acc); it != roles.end()) return it->second;
  const AtspiRole role = ask(e, [&] { return atspi_accessible_get_role(e->acc, nullptr); });
  if (!e->session->hung) roles.emplace(static_cast<AtspiAccessible*>(g_object_ref(e->acc)), role);
  return role;
}

// The child count of `e` and its first `want` children (fewer if it has fewer).
const Session::Children& childrenOf(const ElementImpl* e, std::size_t want) {
  static const Session::Children none;
  if (!e->acc) return none;
  auto& all = e->session->children;
  auto it = all.find(e->acc);
  if (it == all.end()) {
    const int n = ask(e, [&] { return atspi_accessible_get_child_count(e->acc, nullptr); });
    if (e->session->hung) return none;
    // An application that does not answer may have gone from the bus: look again next time.
    if (n < 0 && e->acc == e->session->application) forgetApplication(e->acc);
    it =
        all.emplace(static_cast<AtspiAccessible*>(g_object_ref(e->acc)), Session::Children{}).first;
    it->second.count = n;
  }
  Session::Children& kids = it->second;
  while (kids.items.size() < std::min(want, static_cast<std::size_t>(std::max(kids.count, 0))) &&
         !e->session->hung) {
    const int i = static_cast<int>(kids.items.size());
    kids.items.push_back(
        ask(e, [&] { return atspi_accessible_get_child_at_index(e->acc, i, nullptr); }));
  }
  return kids;
}

// A new reference to the parent of `e`, or null; read once a snapshot (the walks up from the
// focused element cross).
AtspiAccessible* parentOf(const ElementImpl* e) {
  if (!e->acc) return nullptr;
  auto& parents = e->session->parents;
  auto it = parents.find(e->acc);
  if (it == parents.end()) {
    AtspiAccessible* parent = ask(e, [&] { return atspi_accessible_get_parent(e->acc, nullptr); });
    if (e->session->hung) return parent;
    it = parents.emplace(static_cast<AtspiAccessible*>(g_object_ref(e->acc)), parent).first;
  }
  return it->second ? static_cast<AtspiAccessible*>(g_object_ref(it->second)) : nullptr;
}

AtspiAccessible* findActiveWindow(const ElementImpl* app) {
  const auto& windows = childrenOf(app, 64);
  for (AtspiAccessible* w : windows.items) {
    if (!w) continue;
    const ElementImpl probe{1, w, app->session};
    if (hasState(&probe, ATSPI_STATE_ACTIVE)) return static_cast<AtspiAccessible*>(g_object_ref(w));
  }
  return nullptr;
}

// A new reference to the application's active window, or null.
AtspiAccessible* activeWindow(const ElementImpl* app) {
  Session& s = *app->session;
  if (s.application != app->acc) return findActiveWindow(app);  // not the snapshot's application
  if (!s.windowKnown) {
    s.window = findActiveWindow(app);
    s.windowKnown = !s.hung;
  }
  return s.window ? static_cast<AtspiAccessible*>(g_object_ref(s.window)) : nullptr;
}

// GTK 4 and Qt windows offer no Collection: a depth-first search of the window for the FOCUSED
// element, through visible elements only, bounded (a text view sits 6 levels down in Qt, 14 in
// GTK 4, after about 100 elements).
AtspiAccessible* searchFocused(const ElementImpl* e, int depth, int& visits) {
  if (--visits < 0 || e->session->hung) return nullptr;
  AtspiStateSet* set = ask(e, [&] { return atspi_accessible_get_state_set(e->acc); });
  if (!set) return nullptr;
  const bool focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
  // VISIBLE, not SHOWING: GTK 4 leaves SHOWING off some containers of what is on screen.
  const bool visible = atspi_state_set_contains(set, ATSPI_STATE_VISIBLE);
  g_object_unref(set);
  if (focused) return static_cast<AtspiAccessible*>(g_object_ref(e->acc));
  if ((!visible && depth > 0) || depth >= kFocusSearchDepth) return nullptr;
  // A copy: the search below may read more of this element's children into the same cache.
  const std::vector<AtspiAccessible*> kids = childrenOf(e, kFocusSearchChildren).items;
  for (AtspiAccessible* k : kids) {
    if (!k) continue;
    const ElementImpl child{1, k, e->session};
    if (AtspiAccessible* f = searchFocused(&child, depth + 1, visits)) return f;
  }
  return nullptr;
}

bool hasCollection(const ElementImpl* e) {
  return ask(e, [&] {
    AtspiCollection* c = atspi_accessible_get_collection_iface(e->acc);
    if (c) g_object_unref(c);
    return c != nullptr;
  });
}

// Collection match rules for one state or one role.
struct RuleUnref {
  void operator()(AtspiMatchRule* r) const { g_object_unref(r); }
};
using Rule = std::unique_ptr<AtspiMatchRule, RuleUnref>;

Rule stateRule(AtspiStateType state) {
  GArray* states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  g_array_append_val(states, state);
  AtspiStateSet* set = atspi_state_set_new(states);  // a copy of the array
  g_array_free(states, TRUE);
  Rule rule(atspi_match_rule_new(set, ATSPI_Collection_MATCH_ALL, nullptr,
                                 ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                 nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  g_object_unref(set);  // the rule keeps a reference of its own
  return rule;
}

Rule roleRule(AtspiRole role) {
  GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
  g_array_append_val(roles, role);
  Rule rule(atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                                 ATSPI_Collection_MATCH_NONE, roles, ATSPI_Collection_MATCH_ANY,
                                 nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  g_array_free(roles, TRUE);  // the rule keeps the roles as bits
  return rule;
}

// The first element below `root`, in pre-order, that `rule` matches: one call, the application
// walks its own tree. `failed` tells a failed call from no match.
AtspiAccessible* firstMatch(const ElementImpl* root, AtspiMatchRule* rule, bool& failed) {
  failed = true;
  return ask(root, [&]() -> AtspiAccessible* {
    AtspiCollection* c = atspi_accessible_get_collection_iface(root->acc);
    if (!c) return nullptr;
    GError* error = nullptr;
    GArray* found = atspi_collection_get_matches(c, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                                 TRUE, &error);
    g_object_unref(c);
    failed = error != nullptr;
    if (error) g_error_free(error);
    AtspiAccessible* result = nullptr;
    if (found && found->len > 0) result = g_array_index(found, AtspiAccessible*, 0);
    if (found) {
      for (guint i = 1; i < found->len; ++i)
        g_object_unref(g_array_index(found, AtspiAccessible*, i));
      g_array_free(found, TRUE);
    }
    return result;
  });
}

// The focused element that the last search without Collection found, and its window: the next
// snapshot of that window asks it first (its state and its place are read afresh), which
// costs a call a level where the search costs hundreds (GNOME Text Editor: about 290).
struct Remembered {
  AtspiAccessible* window = nullptr;  // owned references
  AtspiAccessible* focus = nullptr;
  void set(AtspiAccessible* w, AtspiAccessible* f) {
    if (window) g_object_unref(window);
    if (focus) g_object_unref(focus);
    window = w ? static_cast<AtspiAccessible*>(g_object_ref(w)) : nullptr;
    focus = f ? static_cast<AtspiAccessible*>(g_object_ref(f)) : nullptr;
  }
};
Remembered rememberedFocus;

// Whether `e` lies below `root` within `levels` levels, each step up from an element whose index
// in its parent is below `children`: a parent (and, with a bound on children, an index) a level.
bool below(const ElementImpl* root, AtspiAccessible* e, std::int64_t levels,
           std::size_t children = SIZE_MAX) {
  AtspiAccessible* at = static_cast<AtspiAccessible*>(g_object_ref(e));
  bool within = false;
  for (std::int64_t level = 1; level <= levels; ++level) {
    const ElementImpl step{1, at, root->session};
    const int index = children == SIZE_MAX ? 0 : ask(&step, [&] {
      return atspi_accessible_get_index_in_parent(at, nullptr);
    });
    AtspiAccessible* parent = parentOf(&step);
    g_object_unref(at);
    at = parent;
    if (!at || index < 0 || static_cast<std::size_t>(index) >= children) break;
    if (at == root->acc) {
      within = true;
      break;
    }
  }
  if (at) g_object_unref(at);
  return within;
}

// A new reference to the remembered focus if it is still FOCUSED and below the window, within the
// search's depth. (Its ancestors' VISIBLE, which the search goes by, is not read again: a toolkit
// takes the focus away from what it hides.)
AtspiAccessible* stillFocused(const ElementImpl* window) {
  if (!rememberedFocus.focus || rememberedFocus.window != window->acc) return nullptr;
  const ElementImpl focus{1, rememberedFocus.focus, window->session};
  if (!hasState(&focus, ATSPI_STATE_FOCUSED)) return nullptr;
  // In an application whose only top-level element is this window everything lies below it: the
  // walk up (a call a level, a dozen in GTK 4) is saved. The application's children were read
  // when its window was found.
  const ElementImpl app{1, const_cast<AtspiAccessible*>(window->session->application),
                        window->session};
  const auto& tops = childrenOf(&app, 1);
  const bool onlyWindow = tops.count == 1 && tops.items.size() == 1 && tops.items[0] == window->acc;
  if (!onlyWindow && !below(window, focus.acc, kFocusSearchDepth)) return nullptr;
  return static_cast<AtspiAccessible*>(g_object_ref(focus.acc));
}

AtspiAccessible* focusedIn(const ElementImpl* window) {
  if (!hasCollection(window)) {
    if (AtspiAccessible* f = stillFocused(window)) return f;
    if (window->session->hung) return nullptr;
    int visits = kFocusSearchVisits;
    AtspiAccessible* f = searchFocused(window, 0, visits);
    if (!window->session->hung) rememberedFocus.set(window->acc, f);
    return f;
  }
  const Rule rule = stateRule(ATSPI_STATE_FOCUSED);
  bool failed = false;
  AtspiAccessible* result = firstMatch(window, rule.get(), failed);
  // LibreOffice leaves FOCUSED on the document's panel as well as on the paragraph in it: a
  // FOCUSED element below the one found is the focus. (Not the last in the window: Chromium
  // keeps a FOCUSED element in the page while its address bar has the focus.)
  for (int level = 0; result && level < 4 && !window->session->hung; ++level) {
    const ElementImpl found{1, result, window->session};
    if (!hasCollection(&found)) break;
    AtspiAccessible* inner = firstMatch(&found, rule.get(), failed);
    if (!inner || inner == result) {
      if (inner) g_object_unref(inner);
      break;
    }
    g_object_unref(result);
    result = inner;
  }
  return result;
}

std::optional<std::string> documentUrl(const ElementImpl* e) {
  return ask(e, [&]() -> std::optional<std::string> {
    AtspiDocument* doc = atspi_accessible_get_document_iface(e->acc);
    if (!doc) return std::nullopt;
    std::string url;
    for (const char* key : {"DocURL", "URI"}) {
      url =
          take(atspi_document_get_document_attribute_value(doc, const_cast<gchar*>(key), nullptr));
      if (!url.empty()) break;
    }
    g_object_unref(doc);
    if (url.empty()) return std::nullopt;
    return url;
  });
}

std::optional<std::string> selectedPart(const ElementImpl* e, AtspiText* t, int depth, int& embeds);

// The text of [start, end) of `acc` with each embedded object (U+FFFC) replaced by its own text
// and Firefox's U+FEFF padding removed.
std::string expandedText(const ElementImpl* e, AtspiText* t, int start, int end, int depth,
                         int& embeds) {
  const std::string raw = ask(e, [&] { return take(atspi_text_get_text(t, start, end, nullptr)); });
  if (raw.find("\xEF\xBF\xBC") == std::string::npos &&
      raw.find("\xEF\xBB\xBF") == std::string::npos)
    return raw;
  AtspiHypertext* ht =
      depth < kMaxEmbedDepth ? atspi_accessible_get_hypertext_iface(e->acc) : nullptr;
  std::string out;
  int offset = start;  // in characters
  for (const char* p = raw.data(); p < raw.data() + raw.size();) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::string_view ch(p, static_cast<std::size_t>(len));
    if (ch == "\xEF\xBB\xBF") {
      // padding, not text
    } else if (ch == "\xEF\xBF\xBC" && ht && embeds < kMaxEmbeds) {
      ++embeds;
      const int index = ask(e, [&] { return atspi_hypertext_get_link_index(ht, offset, nullptr); });
      AtspiHyperlink* link =
          index >= 0 ? ask(e, [&] { return atspi_hypertext_get_link(ht, index, nullptr); })
                     : nullptr;
      AtspiAccessible* child =
          link ? ask(e, [&] { return atspi_hyperlink_get_object(link, 0, nullptr); }) : nullptr;
      if (child) {
        const ElementImpl inner{1, child, e->session};
        if (AtspiText* ct = atspi_accessible_get_text_iface(child)) {
          // A partly selected object (the first or last paragraph of a selection) gives its
          // selected part; one wholly inside the selection gives all of its text.
          if (auto part = selectedPart(&inner, ct, depth + 1, embeds))
            out += *part;
          else
            out += expandedText(&inner, ct, 0, -1, depth + 1, embeds);
          g_object_unref(ct);
        }
        g_object_unref(child);
      }
      if (link) g_object_unref(link);
    } else {
      out.append(ch);
    }
    p += len;
    ++offset;
  }
  if (ht) g_object_unref(ht);
  return out;
}

// The toolkit name of the snapshot's application ("gtk", "GTK", "Qt", "Gecko", "Chromium" for
// Chromium and Electron); empty when it cannot be read. libatspi keeps it once read.
const std::string& toolkitOf(const ElementImpl* e) {
  auto& toolkit = e->session->toolkit;
  if (!toolkit) {
    const ElementImpl app{1, const_cast<AtspiAccessible*>(e->session->application), e->session};
    toolkit = ask(&app, [&] { return take(atspi_accessible_get_toolkit_name(app.acc, nullptr)); });
  }
  return *toolkit;
}

// Chromium counts a paragraph's selection offsets wrongly after characters outside the BMP, or
// gives it an empty selection, while each text leaf under it carries its own selection rightly:
// then the leaves' selected parts, in order, are the selection.
std::optional<std::string> chromiumSelection(const ElementImpl* e, AtspiText* t, int start,
                                             int end) {
  if (toolkitOf(e) != "Chromium") return std::nullopt;
  if (end > start) {
    const std::string before =
        ask(e, [&] { return take(atspi_text_get_text(t, 0, end, nullptr)); });
    if (std::none_of(before.begin(), before.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xF0; }))
      return std::nullopt;
  }
  // A copy: the reads below may add to the same cache.
  const std::vector<AtspiAccessible*> kids = childrenOf(e, kFocusSearchChildren).items;
  std::optional<std::string> out;
  for (AtspiAccessible* k : kids) {
    if (!k) continue;
    const ElementImpl leaf{1, k, e->session};
    AtspiText* lt = ask(&leaf, [&] { return atspi_accessible_get_text_iface(k); });
    if (!lt) continue;
    if (ask(&leaf, [&] { return atspi_text_get_n_selections(lt, nullptr); }) > 0) {
      if (AtspiRange* r = ask(&leaf, [&] { return atspi_text_get_selection(lt, 0, nullptr); })) {
        if (r->end_offset > r->start_offset)
          out = out.value_or("") + ask(&leaf, [&] {
                  return take(atspi_text_get_text(lt, r->start_offset, r->end_offset, nullptr));
                });
        g_free(r);
      }
    }
    g_object_unref(lt);
  }
  return out;
}

// VTE gives a position in a terminal's text as the character offset of its line plus its column
// in screen cells, so each wide character (two cells) before it on its line shifts it by one: with
// any in the text, the columns are counted off the text itself.
std::optional<std::string> terminalSelection(const ElementImpl* e, AtspiText* t, int start,
                                             int end) {
  if (end <= start || roleOf(e) != ATSPI_ROLE_TERMINAL) return std::nullopt;
  const std::string text = ask(e, [&] { return take(atspi_text_get_text(t, 0, end, nullptr)); });
  std::vector<std::size_t> at;  // byte offset of each character, and of the end
  std::vector<int> widths;
  bool wide = false;
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + i,
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    at.push_back(i);
    widths.push_back(cp == '\n' ? -1 : n > 0 ? utf8proc_charwidth(cp) : 1);
    wide = wide || widths.back() > 1;
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  at.push_back(text.size());
  if (!wide) return std::nullopt;
  const auto characters = static_cast<int>(widths.size());
  // The character at a VTE position: its line starts after the last line feed before it.
  const auto character = [&](int position) {
    int line = std::min(position, characters);
    while (line > 0 && widths[static_cast<std::size_t>(line - 1)] != -1)
      --line;
    int c = line;
    for (int cells = 0; c < characters && widths[static_cast<std::size_t>(c)] != -1; ++c) {
      if (cells >= position - line) break;
      cells += widths[static_cast<std::size_t>(c)];
    }
    return c;
  };
  const int from = character(start), to = std::max(character(end), from);
  return text.substr(at[static_cast<std::size_t>(from)],
                     at[static_cast<std::size_t>(to)] - at[static_cast<std::size_t>(from)]);
}

std::optional<std::string> selectedPart(const ElementImpl* e, AtspiText* t, int depth,
                                        int& embeds) {
  std::optional<std::string> out;
  if (ask(e, [&] { return atspi_text_get_n_selections(t, nullptr); }) <= 0) return out;
  if (AtspiRange* r = ask(e, [&] { return atspi_text_get_selection(t, 0, nullptr); })) {
    out = chromiumSelection(e, t, r->start_offset, r->end_offset);
    if (!out) out = terminalSelection(e, t, r->start_offset, r->end_offset);
    if (!out && r->end_offset > r->start_offset)
      out = expandedText(e, t, r->start_offset, r->end_offset, depth, embeds);
    g_free(r);
  }
  return out;
}

std::optional<std::string> selection(const ElementImpl* e) {
  // A password field's text is bullets, one per character: even that tells the length.
  if (roleOf(e) == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  AtspiText* t = ask(e, [&] { return atspi_accessible_get_text_iface(e->acc); });
  if (!t) return std::nullopt;
  int embeds = 0;
  std::optional<std::string> out = selectedPart(e, t, 0, embeds);
  g_object_unref(t);
  return out;
}

// A new reference to the application root of the process `pid` started at `started`, or null.
AtspiAccessible* findApplication(std::int32_t pid, unsigned long long started,
                                 const std::shared_ptr<Session>& session) {
  if (const auto it = knownApps.find(pid);
      it != knownApps.end() && started != 0 && it->second.started == started)
    return static_cast<AtspiAccessible*>(g_object_ref(it->second.root));
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  const ElementImpl d{1, desktop, session};
  const int n = ask(&d, [&] { return atspi_accessible_get_child_count(desktop, nullptr); });
  AtspiAccessible* found = nullptr;
  // Applications come and go between two looks, so the registry's list is read every time; only
  // the process ids of roots not seen before are asked (libatspi keeps one object per root).
  std::unordered_map<const AtspiAccessible*, KnownApp> previous;
  for (auto& [p, app] : knownApps)
    previous.emplace(app.root, KnownApp{app.root, app.started, p});
  knownApps.clear();
  for (int i = 0; i < n && !session->hung; ++i) {
    AtspiAccessible* app =
        ask(&d, [&] { return atspi_accessible_get_child_at_index(desktop, i, nullptr); });
    if (!app) continue;
    std::int32_t p = 0;
    unsigned long long s = 0;
    bool slow = false;
    if (const auto it = previous.find(app); it != previous.end()) {
      p = it->second.pid;
      s = it->second.started;
    } else {
      // A frozen application costs this read its timeout; the next one is asked all the same.
      p = timed(
          *session,
          [&] { return static_cast<std::int32_t>(atspi_accessible_get_process_id(app, nullptr)); },
          slow);
      s = slow || p <= 0 ? 0 : process::startTime(p);
    }
    if (p == pid && !found) {
      found = static_cast<AtspiAccessible*>(g_object_ref(app));
      if (slow) session->hung = true;
    }
    if (s == 0 || !knownApps.emplace(p, KnownApp{app, s, p}).second) g_object_unref(app);
  }
  for (auto& [root, app] : previous)
    g_object_unref(app.root);
  g_object_unref(desktop);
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
std::unordered_map<std::int32_t, Met> met;

Met& meet(std::int32_t pid, unsigned long long started) {
  if (met.size() >= 256)  // forget the processes that have ended
    for (auto it = met.begin(); it != met.end();)
      it = process::startTime(it->first) == it->second.started ? std::next(it) : met.erase(it);
  Met& m = met[pid];
  if (m.started != started) {
    m = Met{};
    m.started = started;
  }
  return m;
}

// Whether a process not on the accessibility bus is about to join it: GTK 3 (and the toolkits
// that load its bridge: LibreOffice, Firefox, Chromium) joins when it starts, unless told not to;
// GTK 4 speaks AT-SPI itself. Qt joins only when a client asks for accessibility before it starts.
bool aboutToJoin(std::int32_t pid) {
  if (!process::maps(pid, {"libatk-bridge-2.0.so", "libgtk-4.so"}).value_or(false)) return false;
  return !process::startedWith(pid, "NO_AT_BRIDGE=1") &&
         !process::startedWith(pid, "GTK_A11Y=none");
}

}  // namespace

ElementImpl* retainElement(ElementImpl* e) noexcept {
  ++e->refs;
  return e;
}

void releaseElement(ElementImpl* e) noexcept {
  if (--e->refs > 0) return;
  if (e->acc) g_object_unref(e->acc);
  delete e;
}

int copyAttributeValue(const Element& element, std::string_view attribute, Value& out,
                       std::size_t firstItems) {
  out = Value{};
  const ElementImpl* e = element.get();
  if (!e->acc || e->session->hung) return -1;
  const auto element_ = [&](AtspiAccessible* acc) {
    if (!acc) return -1;
    out.kind = ValueKind::element;
    out.element = wrap(acc, e->session);
    return 0;
  };
  const auto text = [&](std::optional<std::string> s, ValueKind kind = ValueKind::text) {
    if (!s) return -1;
    out.kind = kind;
    out.text = std::move(*s);
    return 0;
  };

  if (attribute == "AXFocusedWindow") return element_(activeWindow(e));
  if (attribute == "AXFocusedUIElement") {
    AtspiAccessible* w = activeWindow(e);
    if (!w) return -1;
    const ElementImpl window{1, w, e->session};
    AtspiAccessible* f = focusedIn(&window);
    g_object_unref(w);
    return element_(f);
  }
  if (attribute == "AXTitle")
    return text(ask(e, [&] { return take(atspi_accessible_get_name(e->acc, nullptr)); }));
  if (attribute == "AXDocument") {
    auto url = documentUrl(e);
    if (url && (url->rfind("chrome:", 0) == 0 || url->rfind("about:", 0) == 0)) return -1;
    return text(std::move(url), ValueKind::url);
  }
  if (attribute == "AXSelectedText") return text(selection(e));
  if (attribute == "AXRole") {
    const AtspiRole role = roleOf(e);
    if (role == ATSPI_ROLE_DOCUMENT_WEB) return text("AXWebArea");
    return text(take(atspi_role_get_name(role)));
  }
  if (attribute == "AXURL") {
    if (roleOf(e) != ATSPI_ROLE_DOCUMENT_WEB) return -1;
    return text(documentUrl(e), ValueKind::url);
  }
  // An application has no parent, as on macOS: above it is only the desktop of the registry.
  if (attribute == "AXParent" && e->acc == e->session->application) return -1;
  if (attribute == "AXParent") return element_(parentOf(e));
  if (attribute == "AXChildren") {
    const auto& kids = childrenOf(e, firstItems);
    if (kids.count < 0) return -1;
    out.kind = ValueKind::array;
    for (AtspiAccessible* c : kids.items)
      out.items.push_back(c ? wrap(static_cast<AtspiAccessible*>(g_object_ref(c)), e->session)
                            : Element{});
    return 0;
  }
  return -1;
}

// The toolkits that offer Collection walk their own tree for the role in one call; the answer is
// checked to lie where the caller's search would look (a few calls, a level each), else the caller
// searches after all. Only the caller's bound on the number of elements visited is not applied:
// pages sit far within it.
int findWebArea(const Element& element, std::int64_t maxDepth, std::size_t children, Element& out) {
  const ElementImpl* e = element.get();
  if (!e->acc || e->session->hung) return 0;  // nothing would answer the caller's search either
  if (roleOf(e) == ATSPI_ROLE_DOCUMENT_WEB) {
    out = wrap(static_cast<AtspiAccessible*>(g_object_ref(e->acc)), e->session);
    return 1;
  }
  if (maxDepth < 0 || children == 0) return 0;
  if (!hasCollection(e)) return e->session->hung ? 0 : -1;  // GTK 4 and Qt: no search by role
  bool failed = false;
  AtspiAccessible* found = firstMatch(e, roleRule(ATSPI_ROLE_DOCUMENT_WEB).get(), failed);
  if (e->session->hung) {
    if (found) g_object_unref(found);
    return 0;
  }
  if (!found) return failed ? -1 : 0;
  // Where a search reading the children of levels 0 to maxDepth, the first `children` of each,
  // reaches.
  if (!below(e, found, maxDepth + 1, children)) {
    g_object_unref(found);
    return e->session->hung ? 0 : -1;
  }
  if (!e->session->roles.count(found))
    e->session->roles.emplace(static_cast<AtspiAccessible*>(g_object_ref(found)),
                              ATSPI_ROLE_DOCUMENT_WEB);
  out = wrap(found, e->session);
  return 1;
}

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

int setAttributeBool(const Element& element, std::string_view attribute, bool) {
  // Chromium builds its page tree once a client has read a window's attributes.
  if (attribute != "AXEnhancedUserInterface") return -1;
  const ElementImpl* app = element.get();
  // Once per window object is enough: Chromium keeps its tree from then on.
  static std::unordered_set<std::string> woken;
  for (AtspiAccessible* w : childrenOf(app, 16).items) {
    if (!w || !w->parent.app) continue;
    std::string id = std::string(w->parent.app->bus_name) + w->parent.path;
    if (woken.count(id)) continue;
    if (GHashTable* attrs = ask(app, [&] { return atspi_accessible_get_attributes(w, nullptr); })) {
      g_hash_table_unref(attrs);
      woken.insert(std::move(id));
    }
  }
  return 0;
}

Element createApplicationElement(std::int32_t pid) {
  auto session = std::make_shared<Session>();
  if (!atspiReady()) return wrap(nullptr, session);
  const unsigned long long started = process::startTime(pid);
  Met& m = meet(pid, started);
  if (started != 0 && !m.reached) {
    session->firstContact = true;
    session->deadline = session->created + kFirstContactBudget;
  }
  AtspiAccessible* found = findApplication(pid, started, session);
  if (!found && session->firstContact && !m.awaited && aboutToJoin(pid)) {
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
  if (found)  // known without asking
    session->roles.emplace(static_cast<AtspiAccessible*>(g_object_ref(found)),
                           ATSPI_ROLE_APPLICATION);
  // Without an event loop of its own libatspi reads every property afresh; it keeps only each
  // element's interfaces and state set, and the states are read afresh where they matter (the
  // active window). Clearing its cache would make it fetch the states before every property.
  return wrap(found, session);
}

void setMessagingTimeout(const Element& e, float seconds) {
  Session& s = *e.get()->session;
  const auto budget =
      std::chrono::milliseconds(static_cast<long long>(std::clamp(seconds, 0.001f, 60.0f) * 2000));
  s.deadline =
      s.created +
      (s.firstContact ? std::max<std::chrono::milliseconds>(budget, kFirstContactBudget) : budget);
}

bool isProcessTrusted() { return accessibilityEnabled() && atspiReady(); }

bool atspi::ready() { return accessibilityEnabled() && atspiReady(); }

void promptForTrust() {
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

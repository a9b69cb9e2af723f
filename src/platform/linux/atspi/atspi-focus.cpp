// The focused element: what the applications' focus events named, else a search of the window
// (bounded, never below an element that makes its children on demand, remembered for the next
// snapshot), or one Collection call where the toolkit answers it without walking every cell.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/linux/atspi/atspi-private.h"

namespace platform::atspi {
namespace {

// Whether the children of an element whose state set is `set` are made when a client asks for
// them, one by one: an element with more children than a search reads that manages its
// descendants (LibreOffice's sheet builds its cells in row order to answer a search below it:
// 10 s for cell B2, minutes further down, all that time with its user interface blocked), or a
// table, tree or list. Nothing below one is searched; the element itself stands for its focus.
// One with few children is searched like any other: LibreOffice Writer's document manages its
// descendants too, and holds only the paragraphs on screen, the focused one among them.
bool makesChildrenOnDemand(const ElementImpl* e, States set) {
  // The count first: the role is read only of an element with many children.
  const int n = childrenOf(e, 0).count;
  if (n >= 0 && static_cast<std::size_t>(n) <= kFocusSearchChildren) return false;
  if (has(set, kStateManagesDescendants)) return true;
  switch (roleOf(e)) {
  case kRoleTable:
  case kRoleTreeTable:
  case kRoleTree:
  case kRoleList:
  case kRoleListBox:
    return true;
  default:
    return n < 0;
  }
}

// Qt marks the current item of every view FOCUSED (a page tab, a cell of a side panel's tree)
// whether or not the view has the focus, and names it in a focus event when it becomes current
// (Kate's document list, after its editor had the focus): such an item counts only while its
// view is FOCUSED too.
bool idleItem(const ElementImpl* e) {
  if (toolkitOf(e) != "Qt") return false;
  switch (roleOf(e)) {
  case kRolePageTab:
  case kRoleTableCell:
  case kRoleListItem:
  case kRoleTreeItem:
    break;
  default:
    return false;
  }
  const Ref p = parentOf(e);
  if (!p) return false;
  const ElementImpl view{1, p, e->session};
  return !hasState(&view, kStateFocused);
}

// The focus as a search finds it: the deepest FOCUSED element, one that can take the focus
// (FOCUSABLE) before one that cannot. Qt marks several elements FOCUSED at once (fillers, a page
// tab, the text element, status-bar buttons), and LibreOffice its document's panel as well as the
// paragraph in it.
struct Found {
  Ref acc;
  int depth = -1;
  bool focusable = false;
  bool settled = false;  // a FOCUSABLE one found and searched below: the search ends
  // `inside`: `a` lies below a FOCUSED element, the one held or one below it (LibreOffice's
  // paragraph is not FOCUSABLE, its panel is).
  void offer(const Ref& a, int d, bool f, bool inside) {
    if (acc && !inside && (focusable > f || (focusable == f && depth >= d))) return;
    acc = a;
    depth = d;
    focusable = f;
  }
};

// GTK 4 and Qt windows offer no Collection, and LibreOffice's answers Collection by walking every
// cell of a sheet: a depth-first search of the window for the focus, through visible elements
// only, bounded (a text view sits 6 levels down in Qt, 14 in GTK 4, after about 100 elements),
// never below an element that makes its children on demand. Below a FOCUSABLE one found it looks
// for a deeper one only.
void searchFocused(const ElementImpl* e, int depth, int& visits, Found& found,
                   bool inside = false) {
  if (--visits < 0 || e->session->hung) return;
  prefetch(e, kWantStates | kWantChildCount);
  const std::optional<States> read = statesOf(e);
  if (!read) return;
  const States set = *read;
  const bool focusable = has(set, kStateFocusable);
  const bool focused = has(set, kStateFocused) && !idleItem(e);
  // VISIBLE, not SHOWING: GTK 4 leaves SHOWING off some containers of what is on screen.
  const bool visible = has(set, kStateVisible);
  const bool onDemand = makesChildrenOnDemand(e, set);
  if (focused) found.offer(e->acc, depth, focusable, inside);
  if ((!visible && depth > 0) || depth >= kFocusSearchDepth || onDemand) {
    found.settled = found.settled || (focused && focusable);
    return;
  }
  // A copy: the search below may read more of this element's children into the same cache.
  const std::vector<Ref> kids = childrenOf(e, kFocusSearchChildren).items;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (found.settled) break;
    // What the search reads first of each child, a few children at a time: most searches end
    // among the first ones.
    if (i % kFocusSearchWave == 0) {
      std::vector<std::pair<Ref, unsigned>> wave;
      for (std::size_t j = i; j < std::min(kids.size(), i + kFocusSearchWave); ++j)
        wave.emplace_back(kids[j], kWantStates | kWantChildCount);
      prefetch(wave, e->session);
    }
    if (!kids[i]) continue;
    const ElementImpl child{1, kids[i], e->session};
    searchFocused(&child, depth + 1, visits, found, inside || focused);
  }
  found.settled = found.settled || (focused && focusable);
}

// LibreOffice: its accessibility bridge answers a Collection search by walking every element,
// the cells of a sheet included, which it builds one by one (a search that started before the
// sheet had the focus froze Calc for minutes).
bool walksEveryCell(const ElementImpl* window) {
  const std::string comm = "/proc/" + std::to_string(window->session->pid) + "/comm";
  char name[32] = {};
  if (FILE* f = std::fopen(comm.c_str(), "re")) {
    if (!std::fgets(name, sizeof name, f)) name[0] = 0;
    std::fclose(f);
  }
  return std::string_view(name).substr(0, 11) == "soffice.bin";
}

// LibreOffice's document (a text, a spreadsheet, a presentation) lies below its window past the
// sidebar and the menu bar, about 1,150 elements that a search in depth reads first (it ran out
// before it, and every snapshot searched again). One Collection call finds the document by its
// role: LibreOffice walks its elements in order and stops there, before the document's own
// (a sheet's cells, which it would build one by one, lie below it). The focus is then searched for
// below the document; null when it is not there (the sidebar, the formula bar).
Ref focusInDocument(const ElementImpl* window) {
  MatchRule rule;
  rule.roles = {kRoleDocumentText, kRoleDocumentSpreadsheet, kRoleDocumentPresentation};
  bool failed = false;
  const Ref document = firstMatch(window, rule, failed);
  if (!document) return {};
  const ElementImpl d{1, document, window->session};
  int visits = static_cast<int>(kFocusSearchChildren);
  Found found;
  searchFocused(&d, 0, visits, found);
  return found.acc;
}

// The focused element that the last search without Collection found, and its window: the next
// snapshot of that window asks it first (its state and its place are read afresh), which
// costs a call a level where the search costs hundreds (GNOME Text Editor: about 290).
struct Remembered {
  Ref window, focus;
  void set(Ref w, Ref f) {
    window = std::move(w);
    focus = std::move(f);
  }
};
Remembered rememberedFocus;

// The element each application last said had gained the focus, by its name on the bus: its
// focus events (object:state-changed:focused, focus:), as screen readers take them, noted as the
// main loop dispatches them. A snapshot takes it when it is still FOCUSED and VISIBLE (GTK 4
// leaves SHOWING off its text fields), and searches only when no event named one.
// The older focus: event is taken only from an application that has sent no state change:
// LibreOffice sends focus: for its document's panel after the state change of the paragraph in it.
struct FocusEvent {
  Ref acc;
  bool stateChanges = false;
};
std::unordered_map<std::string, FocusEvent> focusEvents;

// The window each application last said it activated, with the name its events gave it (at the
// activation, or a rename of that window since): what a first contact takes instead of asking (a
// window's state and name are a call each, which an application busy starting, or frozen,
// answers late or never). A window:deactivate of that window forgets it.
struct ActiveWindow {
  Ref acc;
  std::optional<std::string> name;
};
std::unordered_map<std::string, ActiveWindow> activeWindows;

// An event as the bus carries it: (detail, detail1, detail2, any_data, properties).
struct Event {
  std::string_view kind;    // "StateChanged", "Focus", "Activate", ...
  std::string_view detail;  // "focused", "accessible-name"
  int detail1 = 0;
  std::optional<std::string> text;  // any_data, where it is a non-empty string
};

bool readEvent(DBusMessage* m, Event& e) {
  DBusMessageIter it, v;
  const char* detail = nullptr;
  dbus_int32_t detail1 = 0;
  if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return false;
  dbus_message_iter_get_basic(&it, &detail);
  if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32)
    return false;
  dbus_message_iter_get_basic(&it, &detail1);
  e.detail = detail ? detail : "";
  e.detail1 = detail1;
  // detail2, then any_data
  if (dbus_message_iter_next(&it) && dbus_message_iter_next(&it) &&
      dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&it, &v);
    if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRING) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&v, &s);
      if (s && *s) e.text = utf8::wellFormed(s);
    }
  }
  return true;
}

// Bounded tables: an application that has left the bus is forgotten with all the others once
// 256 have spoken.
template <typename T>
T& entryFor(std::unordered_map<std::string, T>& table, const std::string& app) {
  if (table.size() >= 256 && !table.count(app)) table.clear();
  return table[app];
}

// window:activate, window:deactivate, and a new name (LibreOffice names its window after it
// has activated it; browsers when the page's title is known).
void onWindowEvent(const Event& event, const Ref& source) {
  auto it = activeWindows.find(source.bus);
  if (event.kind == "PropertyChange") {
    if (it != activeWindows.end() && it->second.acc == source && event.text)
      it->second.name = event.text;
    return;
  }
  if (event.kind != "Activate") {
    if (it != activeWindows.end() && it->second.acc == source) activeWindows.erase(it);
    return;
  }
  ActiveWindow& w = entryFor(activeWindows, source.bus);
  w.acc = source;
  w.name = event.text;
  warmUpSoon(source.bus);
}

void onEvent(DBusMessage* m) {
  const char* interface = dbus_message_get_interface(m);
  const char* member = dbus_message_get_member(m);
  const char* sender = dbus_message_get_sender(m);
  const char* path = dbus_message_get_path(m);
  if (!interface || !member || !sender || !path ||
      std::strncmp(interface, "org.a11y.atspi.Event.", 21) != 0)
    return;
  Event event;
  if (!readEvent(m, event)) return;
  // GTK 4 sends "activate" and "deactivate" where the others send "Activate", "Deactivate".
  const std::string_view category = interface + 21;
  const std::string_view name = member;
  event.kind = category == "Window" && name == "activate"     ? "Activate"
               : category == "Window" && name == "deactivate" ? "Deactivate"
                                                              : name;
  const Ref source{sender, path};
  if (category == "Window" || (category == "Object" && event.kind == "PropertyChange")) {
    if (event.kind == "PropertyChange" && event.detail != "accessible-name") return;
    if (category == "Window" && event.kind != "Activate" && event.kind != "Deactivate") return;
    return onWindowEvent(event, source);
  }
  const bool stateChange = category == "Object" && event.kind == "StateChanged";
  if (stateChange && event.detail != "focused") return;
  if (!stateChange && category != "Focus") return;
  if (stateChange && event.detail1 != 1) return;  // a focus lost
  FocusEvent& last = entryFor(focusEvents, source.bus);
  if (!stateChange && last.stateChanges) return;
  last.stateChanges = last.stateChanges || stateChange;
  last.acc = source;
}

// The element the application of `window` last named focused, if it still is FOCUSED and VISIBLE.
Ref focusFromEvents(const ElementImpl* window) {
  const auto it = focusEvents.find(window->acc.bus);
  if (it == focusEvents.end()) return {};
  const ElementImpl focus{1, it->second.acc, window->session};
  const States set = statesOf(&focus).value_or(0);
  if (!has(set, kStateFocused) || !has(set, kStateVisible) || idleItem(&focus)) return {};
  return focus.acc;
}

// The remembered focus if it is still FOCUSED and below the window, within the search's depth.
// (Its ancestors' VISIBLE, which the search goes by, is not read again: a toolkit takes the focus
// away from what it hides.)
Ref stillFocused(const ElementImpl* window) {
  if (!rememberedFocus.focus || rememberedFocus.window != window->acc) return {};
  const ElementImpl focus{1, rememberedFocus.focus, window->session};
  if (!hasState(&focus, kStateFocused)) return {};
  // In an application whose only top-level element is this window everything lies below it: the
  // walk up (a call a level, a dozen in GTK 4) is saved. The application's children were read
  // when its window was found.
  const ElementImpl app{1, window->session->application, window->session};
  const auto& tops = childrenOf(&app, 1);
  const bool onlyWindow = tops.count == 1 && tops.items.size() == 1 && tops.items[0] == window->acc;
  if (!onlyWindow && !below(window, focus.acc, kFocusSearchDepth)) return {};
  return focus.acc;
}

}  // namespace

Ref focusedIn(const ElementImpl* window) {
  if (walksEveryCell(window) || !hasCollection(window)) {
    if (Ref f = focusFromEvents(window)) {
      // The element named may hold a deeper FOCUSED one (LibreOffice names its document's
      // panel; the paragraph in it has the selection).
      const ElementImpl named{1, f, window->session};
      int visits = static_cast<int>(kFocusSearchChildren);
      Found found;
      searchFocused(&named, 0, visits, found, true);
      return found.acc ? found.acc : f;
    }
    if (window->session->hung) return {};
    if (Ref f = stillFocused(window)) return f;
    if (window->session->hung) return {};
    int visits = kFocusSearchVisits;
    Found found;
    if (walksEveryCell(window)) found.acc = focusInDocument(window);
    if (!found.acc && !window->session->hung) searchFocused(window, 0, visits, found);
    if (!window->session->hung) rememberedFocus.set(window->acc, found.acc);
    return found.acc;
  }
  const MatchRule rule = stateRule(kStateFocused);
  bool failed = false;
  Ref result = firstMatch(window, rule, failed);
  // A web view's page lies in its web process's tree: the window's Collection does not reach it.
  if (!result && !failed && !window->session->hung) {
    for (const Ref& view : pluggedViews(window)) {
      const ElementImpl v{1, view, window->session};
      if (!result && !window->session->hung) result = firstMatch(&v, rule, failed);
    }
  }
  // LibreOffice leaves FOCUSED on the document's panel as well as on the paragraph in it: a
  // FOCUSED element below the one found is the focus. (Not the last in the window: Chromium
  // keeps a FOCUSED element in the page while its address bar has the focus.)
  for (int level = 0; result && level < 4 && !window->session->hung; ++level) {
    const ElementImpl found{1, result, window->session};
    // Its states decide, and the snapshot's questions of the focus come with them.
    prefetch(&found, kWantFocus | kWantStates);
    // Its own Collection walks every descendant of an element that manages them: never asked.
    if (!hasCollection(&found) || hasState(&found, kStateManagesDescendants)) break;
    Ref inner = firstMatch(&found, rule, failed);
    if (!inner || inner == result) break;
    result = std::move(inner);
  }
  return result;
}

Ref likelyFocus(const Ref& window) {
  if (const auto it = focusEvents.find(window.bus); it != focusEvents.end()) return it->second.acc;
  return rememberedFocus.window == window ? rememberedFocus.focus : Ref{};
}

Ref windowFromEvents(const ElementImpl* app, std::optional<std::string>& title) {
  title.reset();
  if (!app->acc) return {};
  const auto it = activeWindows.find(app->acc.bus);
  if (it == activeWindows.end()) return {};
  title = it->second.name;
  return it->second.acc;
}

std::optional<std::string> titleFromEvents(const ElementImpl* window) {
  const ElementImpl app{1, window->session->application, window->session};
  std::optional<std::string> title;
  const Ref w = windowFromEvents(&app, title);
  return w == window->acc ? title : std::nullopt;
}

void listenForFocus() {
  // The events as the registry names them, and the rules that bring them to this connection.
  constexpr const char* kEvents[][2] = {
      {"object:state-changed:focused",
       "interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'"},
      {"focus:", "interface='org.a11y.atspi.Event.Focus'"},
      {"window:activate", "interface='org.a11y.atspi.Event.Window',member='Activate'"},
      {"window:deactivate", "interface='org.a11y.atspi.Event.Window',member='Deactivate'"},
      // GTK 4 names these two in lower case.
      {nullptr, "interface='org.a11y.atspi.Event.Window',member='activate'"},
      {nullptr, "interface='org.a11y.atspi.Event.Window',member='deactivate'"},
      {"object:property-change:accessible-name",
       "interface='org.a11y.atspi.Event.Object',member='PropertyChange',arg0='accessible-name'"},
  };
  static bool handling = false;
  if (!handling) onSignals(onEvent);
  handling = true;
  DBusConnection* bus = connection();
  if (!bus) return;
  for (const auto& [event, rule] : kEvents) {
    addMatch(std::string("type='signal',") + rule);
    if (!event) continue;
    // The applications send only the events some client has asked the registry for.
    dbus::Message m(
        dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                     "org.a11y.atspi.Registry", "RegisterEvent"),
        dbus_message_unref);
    if (!m) continue;
    DBusMessageIter it, none;
    dbus_message_iter_init_append(m.get(), &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &event);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &none);
    dbus_message_iter_close_container(&it, &none);
    const char* anyApplication = "";
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &anyApplication);
    dbus_message_set_no_reply(m.get(), TRUE);
    dbus_connection_send(bus, m.get(), nullptr);
  }
  dbus_connection_flush(bus);
}

void forgetFocus() {
  focusEvents.clear();
  activeWindows.clear();
  rememberedFocus.set({}, {});
}

}  // namespace platform::atspi

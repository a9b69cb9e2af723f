// The focused element: what the applications' focus events named, else a search of the window
// (bounded, never below an element that makes its children on demand, remembered for the next
// snapshot), or one Collection call where the toolkit answers it without walking every cell.
#include <cstdio>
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
bool makesChildrenOnDemand(const ElementImpl* e, AtspiStateSet* set) {
  // The count first: the role is read only of an element with many children.
  const int n = childrenOf(e, 0).count;
  if (n >= 0 && static_cast<std::size_t>(n) <= kFocusSearchChildren) return false;
  if (atspi_state_set_contains(set, ATSPI_STATE_MANAGES_DESCENDANTS)) return true;
  switch (roleOf(e)) {
  case ATSPI_ROLE_TABLE:
  case ATSPI_ROLE_TREE_TABLE:
  case ATSPI_ROLE_TREE:
  case ATSPI_ROLE_LIST:
  case ATSPI_ROLE_LIST_BOX:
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
  case ATSPI_ROLE_PAGE_TAB:
  case ATSPI_ROLE_TABLE_CELL:
  case ATSPI_ROLE_LIST_ITEM:
  case ATSPI_ROLE_TREE_ITEM:
    break;
  default:
    return false;
  }
  AtspiAccessible* p = parentOf(e);
  if (!p) return false;
  const ElementImpl view{1, p, e->session};
  const bool viewFocused = hasState(&view, ATSPI_STATE_FOCUSED);
  g_object_unref(p);
  return !viewFocused;
}

// The focus as a search finds it: the deepest FOCUSED element, one that can take the focus
// (FOCUSABLE) before one that cannot. Qt marks several elements FOCUSED at once (fillers, a page
// tab, the text element, status-bar buttons), and LibreOffice its document's panel as well as the
// paragraph in it.
struct Found {
  AtspiAccessible* acc = nullptr;  // owned reference
  int depth = -1;
  bool focusable = false;
  bool settled = false;  // a FOCUSABLE one found and searched below: the search ends
  // `inside`: `a` lies below a FOCUSED element, the one held or one below it (LibreOffice's
  // paragraph is not FOCUSABLE, its panel is).
  void offer(AtspiAccessible* a, int d, bool f, bool inside) {
    if (acc && !inside && (focusable > f || (focusable == f && depth >= d))) return;
    if (acc) g_object_unref(acc);
    acc = static_cast<AtspiAccessible*>(g_object_ref(a));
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
  AtspiStateSet* set = ask(e, [&] { return atspi_accessible_get_state_set(e->acc); });
  if (!set) return;
  const bool focusable = atspi_state_set_contains(set, ATSPI_STATE_FOCUSABLE);
  const bool focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED) && !idleItem(e);
  // VISIBLE, not SHOWING: GTK 4 leaves SHOWING off some containers of what is on screen.
  const bool visible = atspi_state_set_contains(set, ATSPI_STATE_VISIBLE);
  const bool onDemand = makesChildrenOnDemand(e, set);
  g_object_unref(set);
  if (focused) found.offer(e->acc, depth, focusable, inside);
  if ((!visible && depth > 0) || depth >= kFocusSearchDepth || onDemand) {
    found.settled = found.settled || (focused && focusable);
    return;
  }
  // A copy: the search below may read more of this element's children into the same cache.
  const std::vector<AtspiAccessible*> kids = childrenOf(e, kFocusSearchChildren).items;
  for (AtspiAccessible* k : kids) {
    if (!k || found.settled) continue;
    const ElementImpl child{1, k, e->session};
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
AtspiAccessible* focusInDocument(const ElementImpl* window) {
  GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
  for (const AtspiRole role : {ATSPI_ROLE_DOCUMENT_TEXT, ATSPI_ROLE_DOCUMENT_SPREADSHEET,
                               ATSPI_ROLE_DOCUMENT_PRESENTATION})
    g_array_append_val(roles, role);
  const Rule rule(atspi_match_rule_new(
      nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, roles,
      ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  g_array_free(roles, TRUE);  // the rule keeps the roles as bits
  bool failed = false;
  AtspiAccessible* document = firstMatch(window, rule.get(), failed);
  if (!document) return nullptr;
  const ElementImpl d{1, document, window->session};
  int visits = static_cast<int>(kFocusSearchChildren);
  Found found;
  searchFocused(&d, 0, visits, found);
  g_object_unref(document);
  return found.acc;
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

// The element each application last said had gained the focus, by its name on the bus: its
// focus events (object:state-changed:focused, focus:) arrive through the main loop's GLib
// context, as screen readers take them. A snapshot takes it when it is still FOCUSED and VISIBLE
// (GTK 4 leaves SHOWING off its text fields), and searches only when no event named one.
// The older focus: event is taken only from an application that has sent no state change:
// LibreOffice sends focus: for its document's panel after the state change of the paragraph in it.
struct FocusEvent {
  AtspiAccessible* acc = nullptr;  // owned reference
  bool stateChanges = false;
};
std::unordered_map<std::string, FocusEvent> focusEvents;

// The window each application last said it activated, with the name its events gave it (at the
// activation, or a rename of that window since): what a first contact takes instead of asking (a
// window's state and name are a call each, which an application busy starting, or frozen,
// answers late or never). A window:deactivate of that window forgets it.
struct ActiveWindow {
  AtspiAccessible* acc = nullptr;  // owned reference
  std::optional<std::string> name;
};
std::unordered_map<std::string, ActiveWindow> activeWindows;

std::optional<std::string> nameIn(const AtspiEvent* event) {
  if (G_VALUE_TYPE(&event->any_data) != G_TYPE_STRING) return std::nullopt;
  const char* name = g_value_get_string(&event->any_data);
  if (!name || !*name) return std::nullopt;
  return utf8::wellFormed(name);
}

// window:activate, window:deactivate, and a new name (LibreOffice names its window after it
// has activated it; browsers when the page's title is known).
void onWindowEvent(AtspiEvent* event, const std::string& app) {
  const std::string_view type = event->type;
  auto it = activeWindows.find(app);
  if (type.rfind("object:property-change", 0) == 0) {
    if (it != activeWindows.end() && it->second.acc == event->source)
      if (auto name = nameIn(event)) it->second.name = std::move(name);
    return;
  }
  const bool activated = type == "window:activate";
  if (!activated) {
    if (it != activeWindows.end() && it->second.acc == event->source) {
      g_object_unref(it->second.acc);
      activeWindows.erase(it);
    }
    return;
  }
  if (it == activeWindows.end() && activeWindows.size() >= 256) {
    for (auto& [bus, w] : activeWindows)  // applications that have left the bus
      g_object_unref(w.acc);
    activeWindows.clear();
  }
  ActiveWindow& w = activeWindows[app];
  if (w.acc) g_object_unref(w.acc);
  w.acc = static_cast<AtspiAccessible*>(g_object_ref(event->source));
  w.name = nameIn(event);
}

void onFocusEvent(AtspiEvent* event, void*) {
  // The event is ours to free.
  const std::unique_ptr<AtspiEvent, void (*)(AtspiEvent*)> owned(
      event, [](AtspiEvent* e) { g_boxed_free(ATSPI_TYPE_EVENT, e); });
  AtspiAccessible* source = event ? event->source : nullptr;
  if (!source || !event->type || !source->parent.app || !source->parent.app->bus_name) return;
  if (const std::string_view type = event->type;
      type.rfind("window:", 0) == 0 || type.rfind("object:property-change", 0) == 0)
    return onWindowEvent(event, source->parent.app->bus_name);
  const bool stateChange = std::string_view(event->type).rfind("object:state-changed", 0) == 0;
  if (stateChange && event->detail1 != 1) return;  // a focus lost
  if (focusEvents.size() >= 256 && !focusEvents.count(source->parent.app->bus_name)) {
    for (auto& [app, last] : focusEvents)  // applications that have left the bus
      g_object_unref(last.acc);
    focusEvents.clear();
  }
  FocusEvent& last = focusEvents[source->parent.app->bus_name];
  if (!stateChange && last.stateChanges) return;
  last.stateChanges = last.stateChanges || stateChange;
  if (last.acc) g_object_unref(last.acc);
  last.acc = static_cast<AtspiAccessible*>(g_object_ref(source));
}

// A new reference to the element the application of `window` last named focused, if it still is
// FOCUSED and VISIBLE.
AtspiAccessible* focusFromEvents(const ElementImpl* window) {
  if (!window->acc->parent.app || !window->acc->parent.app->bus_name) return nullptr;
  const auto it = focusEvents.find(window->acc->parent.app->bus_name);
  if (it == focusEvents.end()) return nullptr;
  const ElementImpl focus{1, it->second.acc, window->session};
  const bool still = ask(&focus, [&] {
    AtspiStateSet* set = atspi_accessible_get_state_set(focus.acc);
    const bool has = set && atspi_state_set_contains(set, ATSPI_STATE_FOCUSED) &&
                     atspi_state_set_contains(set, ATSPI_STATE_VISIBLE);
    if (set) g_object_unref(set);
    return has;
  });
  if (!still || idleItem(&focus)) return nullptr;
  return static_cast<AtspiAccessible*>(g_object_ref(focus.acc));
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

}  // namespace

AtspiAccessible* focusedIn(const ElementImpl* window) {
  if (walksEveryCell(window) || !hasCollection(window)) {
    if (AtspiAccessible* f = focusFromEvents(window)) {
      // The element named may hold a deeper FOCUSED one (LibreOffice names its document's
      // panel; the paragraph in it has the selection).
      const ElementImpl named{1, f, window->session};
      int visits = static_cast<int>(kFocusSearchChildren);
      Found found;
      searchFocused(&named, 0, visits, found, true);
      if (found.acc) {
        g_object_unref(f);
        return found.acc;
      }
      return f;
    }
    if (window->session->hung) return nullptr;
    if (AtspiAccessible* f = stillFocused(window)) return f;
    if (window->session->hung) return nullptr;
    int visits = kFocusSearchVisits;
    Found found;
    if (walksEveryCell(window)) found.acc = focusInDocument(window);
    if (!found.acc && !window->session->hung) searchFocused(window, 0, visits, found);
    if (!window->session->hung) rememberedFocus.set(window->acc, found.acc);
    return found.acc;
  }
  const Rule rule = stateRule(ATSPI_STATE_FOCUSED);
  bool failed = false;
  AtspiAccessible* result = firstMatch(window, rule.get(), failed);
  // A web view's page lies in its web process's tree: the window's Collection does not reach it.
  if (!result && !failed && !window->session->hung) {
    for (AtspiAccessible* view : pluggedViews(window)) {
      const ElementImpl v{1, view, window->session};
      if (!result && !window->session->hung) result = firstMatch(&v, rule.get(), failed);
      g_object_unref(view);
    }
  }
  // LibreOffice leaves FOCUSED on the document's panel as well as on the paragraph in it: a
  // FOCUSED element below the one found is the focus. (Not the last in the window: Chromium
  // keeps a FOCUSED element in the page while its address bar has the focus.)
  for (int level = 0; result && level < 4 && !window->session->hung; ++level) {
    const ElementImpl found{1, result, window->session};
    // Its own Collection walks every descendant of an element that manages them: never asked.
    if (!hasCollection(&found) || hasState(&found, ATSPI_STATE_MANAGES_DESCENDANTS)) break;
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

AtspiAccessible* windowFromEvents(const ElementImpl* app, std::optional<std::string>& title) {
  title.reset();
  if (!app->acc || !app->acc->parent.app || !app->acc->parent.app->bus_name) return nullptr;
  const auto it = activeWindows.find(app->acc->parent.app->bus_name);
  if (it == activeWindows.end()) return nullptr;
  title = it->second.name;
  return static_cast<AtspiAccessible*>(g_object_ref(it->second.acc));
}

std::optional<std::string> titleFromEvents(const ElementImpl* window) {
  const ElementImpl app{1, const_cast<AtspiAccessible*>(window->session->application),
                        window->session};
  std::optional<std::string> title;
  AtspiAccessible* w = windowFromEvents(&app, title);
  if (w) g_object_unref(w);
  return w == window->acc ? title : std::nullopt;
}

void listenForFocus() {
  constexpr const char* kTypes[] = {"object:state-changed:focused", "focus:", "window:activate",
                                    "window:deactivate", "object:property-change:accessible-name"};
  static AtspiEventListener* listener = nullptr;
  if (listener) {  // libatspi keeps it, but neither the registry nor the bus knows it any more
    for (const char* type : kTypes)
      atspi_event_listener_deregister(listener, type, nullptr);
  } else {
    listener = atspi_event_listener_new(onFocusEvent, nullptr, nullptr);
  }
  for (const char* type : kTypes)
    atspi_event_listener_register(listener, type, nullptr);
}

void forgetFocus() {
  for (auto& [app, last] : focusEvents)
    g_object_unref(last.acc);
  focusEvents.clear();
  for (auto& [app, w] : activeWindows)
    g_object_unref(w.acc);
  activeWindows.clear();
  rememberedFocus.set(nullptr, nullptr);
}

}  // namespace platform::atspi

// Frontmost application and window list from the X server and the window manager's EWMH hints.
//
// The frontmost application is the owner of _NET_ACTIVE_WINDOW; without a window manager, of the
// input focus, or of the window under the pointer when the focus follows it. Its process id comes
// from _NET_WM_PID, else from the X Resource extension. Its identifier ("bundle") is, in order:
// the GApplication id (_GTK_APPLICATION_ID), the id of its desktop entry, the WM_CLASS class, the
// executable's path. Its name ("app") is: the desktop entry's Name, the WM_CLASS class, the
// process's command name.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/x11.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace platform {
namespace {

struct Atoms {
  Atom activeWindow, wmPid, wmState, clientStacking, gtkAppId, windowType, netState, wmDesktop,
      currentDesktop;
  x11::WindowAtoms window;
};

const Atoms& atoms(Display* d) {
  static const Atoms a = [d] {
    const auto at = [d](const char* n) { return x11::atom(d, n); };
    return Atoms{
        at("_NET_ACTIVE_WINDOW"),
        at("_NET_WM_PID"),
        at("WM_STATE"),
        at("_NET_CLIENT_LIST_STACKING"),
        at("_GTK_APPLICATION_ID"),
        at("_NET_WM_WINDOW_TYPE"),
        at("_NET_WM_STATE"),
        at("_NET_WM_DESKTOP"),
        at("_NET_CURRENT_DESKTOP"),
        {at("_NET_WM_WINDOW_TYPE_NORMAL"), at("_NET_WM_WINDOW_TYPE_DIALOG"),
         at("_NET_WM_WINDOW_TYPE_DOCK"), at("_NET_WM_WINDOW_TYPE_DESKTOP"),
         at("_NET_WM_STATE_HIDDEN"), at("_NET_WM_STATE_ABOVE"), at("_NET_WM_STATE_BELOW")}};
  }();
  return a;
}

std::optional<unsigned long> cardinal(Display* d, Window w, Atom property, Atom type) {
  auto v = x11::cardinals(d, w, property, type);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

bool hasWmState(Display* d, Window w) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  const Atom wmState = atoms(d).wmState;
  const bool ok = XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &actual, &format,
                                     &n, &after, &data) == Success &&
                  actual != None;
  if (data) XFree(data);
  return ok;
}

// The client window in `w`'s subtree: the first that has WM_STATE, a few levels down, newest
// child first. Window managers reparent clients into frames.
Window findClient(Display* d, Window w, int depth) {
  if (hasWmState(d, w)) return w;
  if (depth >= 3) return None;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = None;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned i = n; i-- > 0 && !found;)
      found = findClient(d, children[i], depth + 1);
  if (children) XFree(children);
  return found;
}

// A top-level's client; without a window manager nothing has WM_STATE and it is its own.
Window clientOf(Display* d, Window top) {
  const Window c = findClient(d, top, 0);
  return c ? c : top;
}

// The child of the root that holds `w`.
Window topLevelOf(Display* d, Window w) {
  const Window rootWindow = DefaultRootWindow(d);
  for (int i = 0; i < 64 && w && w != rootWindow; ++i) {
    Window root, parent, *children = nullptr;
    unsigned n;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
    if (children) XFree(children);
    if (parent == rootWindow) return w;
    w = parent;
  }
  return None;
}

Window activeClient(Display* d) {
  const Atoms& a = atoms(d);
  const Window root = DefaultRootWindow(d);
  if (auto active = x11::cardinals(d, root, a.activeWindow, XA_WINDOW)) {
    // A window manager keeps the hint; None means that nothing is active.
    return active->empty() ? None : static_cast<Window>(active->front());
  }
  Window focus;
  int revert;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == None || focus == root) {
    Window r, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask) || !child) return None;
    focus = child;
  }
  const Window top = topLevelOf(d, focus);
  return top ? clientOf(d, top) : None;
}

std::optional<std::int32_t> pidOf(Display* d, Window w) {
  if (auto pid = cardinal(d, w, atoms(d).wmPid, XA_CARDINAL); pid && *pid > 0 && *pid <= 0x7fffffff)
    return static_cast<std::int32_t>(*pid);
  int event, error;
  if (!XResQueryExtension(d, &event, &error)) return std::nullopt;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  std::optional<std::int32_t> out;
  if (XResQueryClientIds(d, 1, &spec, &count, &ids) == Success) {
    for (long i = 0; i < count && !out; ++i)
      if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) {
        const pid_t pid = XResGetClientPid(&ids[i]);
        if (pid > 0) out = pid;
      }
    XResClientIdsDestroy(count, ids);
  }
  return out;
}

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

Number integer(std::int64_t v) { return {Number::Kind::integer, v, 0}; }

}  // namespace

std::optional<FrontApp> frontmostApplication() {
  Display* d = x11::mainDisplay();
  if (!d) return std::nullopt;
  const Window w = activeClient(d);
  if (!w) return std::nullopt;
  const auto pid = pidOf(d, w);
  if (!pid) return std::nullopt;  // the seam's application is a process
  FrontApp app;
  app.pid = *pid;
  const auto gtkId = x11::text(d, w, atoms(d).gtkAppId);
  const auto cls = x11::wmClass(d, w);
  const auto entry =
      desktop::find(gtkId.value_or(""), cls ? cls->first : "", cls ? cls->second : "");
  if (gtkId && !gtkId->empty())
    app.bundle = *gtkId;
  else if (entry)
    app.bundle = entry->id;
  else if (cls && !cls->second.empty())
    app.bundle = cls->second;
  else
    app.bundle = exePath(*pid);
  if (entry)
    app.name = entry->name;
  else if (cls && !cls->second.empty())
    app.name = cls->second;
  else
    app.name = procText(*pid, "comm");
  return app;
}

std::optional<std::vector<WindowEntry>> windowList() {
  Display* d = x11::mainDisplay();
  if (!d) return std::nullopt;
  const Atoms& a = atoms(d);
  const Window root = DefaultRootWindow(d);

  // Bottom to top, as both sources give it.
  std::vector<Window> clients;
  if (auto stacking = x11::cardinals(d, root, a.clientStacking, XA_WINDOW)) {
    clients.assign(stacking->begin(), stacking->end());
  } else {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &children, &n)) return std::nullopt;
    for (unsigned i = 0; i < n; ++i)
      clients.push_back(clientOf(d, children[i]));
    if (children) XFree(children);
  }
  const auto current = cardinal(d, root, a.currentDesktop, XA_CARDINAL);

  std::vector<WindowEntry> list;
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    const Window w = *it;
    XWindowAttributes attr;
    if (!w || !XGetWindowAttributes(d, w, &attr)) continue;  // gone meanwhile
    x11::ClientFacts facts;
    facts.viewable = attr.map_state == IsViewable;
    facts.overrideRedirect = attr.override_redirect;
    if (!facts.viewable || facts.overrideRedirect) continue;
    facts.types =
        x11::cardinals(d, w, a.windowType, XA_ATOM).value_or(std::vector<unsigned long>{});
    facts.states = x11::cardinals(d, w, a.netState, XA_ATOM).value_or(std::vector<unsigned long>{});
    facts.desktop = cardinal(d, w, a.wmDesktop, XA_CARDINAL);
    facts.currentDesktop = current;
    const auto layer = x11::layerOf(facts, a.window);
    if (!layer) continue;
    WindowEntry e;
    if (const auto pid = pidOf(d, w)) e.ownerPid = integer(*pid);
    e.layer = integer(*layer);
    e.bounds = WindowEntry::BoundsKind::dictionary;
    e.width = integer(attr.width);
    e.height = integer(attr.height);
    e.number = integer(static_cast<std::int64_t>(w));
    list.push_back(e);
  }
  return list;
}

}  // namespace platform

// Frontmost application and window list from the X server and the window manager's EWMH hints.
//
// The frontmost application is the owner of _NET_ACTIVE_WINDOW; without a window manager, of the
// input focus, or of the window under the pointer when the focus follows it. Its process id comes
// from _NET_WM_PID, else from the X Resource extension; its names from _GTK_APPLICATION_ID and
// WM_CLASS (see window_sources.h).
//
// The reads go out through XCB on the same connection, pipelined: every request one stage needs is
// sent before the first reply is awaited, so the window list costs three round trips whatever the
// number of windows (four when some have no _NET_WM_PID), and the frontmost application two
// (three without _NET_WM_PID).
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>

#include "platform/linux/dl/dl.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/linux/x11/connection.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace platform {
namespace {

struct Atoms {
  Atom activeWindow, wmName, wmPid, wmState, clientStacking, gtkAppId, windowType, netState,
      wmDesktop, currentDesktop;
  x11::WindowAtoms window;
};

const Atoms& atoms(Display* d) {
  static const Atoms a = [d] {
    const auto at = [d](const char* n) { return x11::atom(d, n); };
    return Atoms{
        at("_NET_ACTIVE_WINDOW"),
        at("_NET_WM_NAME"),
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

// ---- Pipelined reads ----

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Errors (BadWindow from a window that went away) come back with their reply, never as events;
// the error is read only after the call that fills it has returned.
template <typename T, typename Cookie>
Reply<T> collect(T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c,
                 Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(read(c, cookie, &error));
  std::free(error);
  return reply;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, Window w, Atom property, Atom type) {
  return xcb_get_property(c, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(property),
                          static_cast<xcb_atom_t>(type), 0, 1 << 16);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_get_property_cookie_t k) {
  return collect(xcb_get_property_reply, c, k);
}

// 32-bit items of a property of that type, or nothing.
std::optional<std::vector<unsigned long>> cardinals(const Reply<xcb_get_property_reply_t>& r,
                                                    Atom type) {
  if (!r || r->type != type || r->format != 32) return std::nullopt;
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  const int n = xcb_get_property_value_length(r.get()) / 4;
  return std::vector<unsigned long>(items, items + n);
}

std::optional<unsigned long> cardinal(const Reply<xcb_get_property_reply_t>& r, Atom type) {
  const auto v = cardinals(r, type);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

std::optional<std::int32_t> pidFrom(const Reply<xcb_get_property_reply_t>& r) {
  const auto pid = cardinal(r, XA_CARDINAL);
  if (pid && *pid > 0 && *pid <= 0x7fffffff) return static_cast<std::int32_t>(*pid);
  return std::nullopt;
}

std::optional<std::string> textFrom(Display* d, const Reply<xcb_get_property_reply_t>& r) {
  if (!r || r->type == XCB_NONE) return std::nullopt;
  return x11::decodeText(d, r->type, r->format,
                         static_cast<const unsigned char*>(xcb_get_property_value(r.get())),
                         static_cast<unsigned long>(xcb_get_property_value_length(r.get())));
}

// WM_CLASS as Xlib parses it: the instance, a NUL, the class.
std::optional<std::pair<std::string, std::string>> wmClassFrom(
    const Reply<xcb_get_property_reply_t>& r) {
  if (!r || r->type != XA_STRING || r->format != 8) return std::nullopt;
  const std::string_view all(static_cast<const char*>(xcb_get_property_value(r.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
  const std::string_view name = all.substr(0, all.find('\0'));
  std::string_view cls = name.size() < all.size() ? all.substr(name.size() + 1) : "";
  cls = cls.substr(0, cls.find('\0'));
  return std::pair{utf8::wellFormed(name), utf8::wellFormed(cls)};
}

// The X Resource extension's answer for the clients that own some windows: asked only for windows
// without _NET_WM_PID (xeyes, Xt programs), all in one request. Its answer names each client by
// the base of the ids it allocates, which is how the windows are matched back.
struct PidQuery {
  bool sent = false;
  xcb_res_query_client_ids_cookie_t cookie{};
};

PidQuery askResourcePids(xcb_connection_t* c, const std::vector<Window>& windows) {
  if (windows.empty() || !dl::use({dl::Lib::xcbRes})) return {};
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
  if (!ext || !ext->present) return {};
  std::vector<xcb_res_client_id_spec_t> specs;
  for (const Window w : windows)
    specs.push_back({static_cast<std::uint32_t>(w), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
  return {true,
          xcb_res_query_client_ids(c, static_cast<std::uint32_t>(specs.size()), specs.data())};
}

std::uint32_t clientBase(xcb_connection_t* c, Window w) {
  return static_cast<std::uint32_t>(w) & ~xcb_get_setup(c)->resource_id_mask;
}

// Process ids by client base.
std::vector<std::pair<std::uint32_t, std::int32_t>> resourcePids(xcb_connection_t* c,
                                                                 const PidQuery& q) {
  std::vector<std::pair<std::uint32_t, std::int32_t>> pids;
  if (!q.sent) return pids;
  const auto r = collect(xcb_res_query_client_ids_reply, c, q.cookie);
  if (!r) return pids;
  for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
       xcb_res_client_id_value_next(&it))
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length == 4) {
      const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
      if (pid > 0 && pid <= 0x7fffffff)
        pids.emplace_back(it.data->spec.client, static_cast<std::int32_t>(pid));
    }
  return pids;
}

std::optional<std::int32_t> resourcePid(xcb_connection_t* c, Window w) {
  for (const auto& [base, pid] : resourcePids(c, askResourcePids(c, {w})))
    if (base == clientBase(c, w)) return pid;
  return std::nullopt;
}

// ---- Without a window manager: the input focus and the tree, through Xlib ----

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

Window activeClient(Display* d, xcb_connection_t* c) {
  const Atoms& a = atoms(d);
  const Window root = DefaultRootWindow(d);
  if (auto active =
          cardinals(property(c, askProperty(c, root, a.activeWindow, XA_WINDOW)), XA_WINDOW)) {
    // A window manager keeps the hint; None means that nothing is active.
    return active->empty() ? None : static_cast<Window>(active->front());
  }
  // Xlib would complain on standard error about a connection XCB found broken.
  if (xcb_connection_has_error(c)) return None;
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

// Errors that XCB read for Xlib's own requests while it waited for ours (a window gone meanwhile)
// wait in the queue until Xlib looks: let it handle them now, quietly, without a round trip.
void settle(Display* d) { XEventsQueued(d, QueuedAfterReading); }

struct Client {
  std::optional<std::int32_t> pid;
  std::optional<std::string> gtkId, title;
  std::optional<std::pair<std::string, std::string>> cls;
};

// What is known of the active client, its title only when asked for.
std::optional<Client> readActive(bool withTitle) {
  Display* d = x11::mainDisplay();
  if (!d) return std::nullopt;
  xcb_connection_t* c = XGetXCBConnection(d);
  const Atoms& a = atoms(d);
  const Window w = activeClient(d, c);
  if (!w) return std::nullopt;
  const auto pidCookie = askProperty(c, w, a.wmPid, XA_CARDINAL);
  const auto gtkCookie = askProperty(c, w, a.gtkAppId, XCB_ATOM_ANY);
  const auto classCookie = askProperty(c, w, XA_WM_CLASS, XA_STRING);
  const auto existsCookie = xcb_get_window_attributes(c, static_cast<xcb_window_t>(w));
  std::optional<xcb_get_property_cookie_t> titleCookie, oldTitleCookie;
  if (withTitle) {
    titleCookie = askProperty(c, w, a.wmName, XCB_ATOM_ANY);
    oldTitleCookie = askProperty(c, w, XA_WM_NAME, XCB_ATOM_ANY);
  }
  Client client;
  client.pid = pidFrom(property(c, pidCookie));
  client.gtkId = textFrom(d, property(c, gtkCookie));
  client.cls = wmClassFrom(property(c, classCookie));
  if (withTitle) {
    client.title = textFrom(d, property(c, *titleCookie));
    auto old = textFrom(d, property(c, *oldTitleCookie));
    if (!client.title) client.title = std::move(old);
  }
  // A window destroyed before the window manager noticed: its client's slot, and so the X
  // Resource answer for its id, may already belong to another client.
  const bool exists = collect(xcb_get_window_attributes_reply, c, existsCookie) != nullptr;
  if (!client.pid && exists) client.pid = resourcePid(c, w);
  settle(d);
  return client;
}

std::optional<FrontApp> front() {
  const auto client = readActive(false);
  if (!client || !client->pid) return std::nullopt;  // the seam's application is a process
  const auto& cls = client->cls;
  return window_sources::describeApp(*client->pid, client->gtkId.value_or(""),
                                     cls ? cls->first : "", cls ? cls->second : "");
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  Display* d = x11::mainDisplay();
  if (!d) return std::nullopt;
  xcb_connection_t* c = XGetXCBConnection(d);
  const Atoms& a = atoms(d);
  const Window root = DefaultRootWindow(d);

  // Bottom to top, as both sources give it.
  const auto stackingCookie = askProperty(c, root, a.clientStacking, XA_WINDOW);
  const auto currentCookie = askProperty(c, root, a.currentDesktop, XA_CARDINAL);
  const auto activeCookie = askProperty(c, root, a.activeWindow, XA_WINDOW);
  auto stacking = cardinals(property(c, stackingCookie), XA_WINDOW);
  const auto active = cardinals(property(c, activeCookie), XA_WINDOW);
  const auto current = cardinal(property(c, currentCookie), XA_CARDINAL);
  std::vector<Window> clients;
  if (stacking) {
    clients.assign(stacking->begin(), stacking->end());
  } else if (xcb_connection_has_error(c)) {
    return std::nullopt;
  } else {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &r, &parent, &children, &n)) return std::nullopt;
    for (unsigned i = 0; i < n; ++i)
      clients.push_back(clientOf(d, children[i]));
    if (children) XFree(children);
  }

  // The X server charges a few microseconds for every request, so each window is first asked
  // only whether it is mapped and whose it is; the rest is asked only of the owner's windows.
  struct Candidate {
    Window w;
    std::optional<std::int32_t> pid;
    bool owners = false;  // known to be ownerPid's
    xcb_get_geometry_cookie_t geometry{};
    xcb_get_property_cookie_t types{}, states{}, desktop{};
  };
  std::vector<Candidate> candidates;  // top first
  {
    struct Asked {
      Window w;
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_property_cookie_t pid;
    };
    std::vector<Asked> asked;
    asked.reserve(clients.size());
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
      if (*it)
        asked.push_back({*it, xcb_get_window_attributes(c, static_cast<xcb_window_t>(*it)),
                         askProperty(c, *it, a.wmPid, XA_CARDINAL)});
    for (const Asked& q : asked) {
      const auto attr = collect(xcb_get_window_attributes_reply, c, q.attributes);
      const auto pid = pidFrom(property(c, q.pid));
      // Gone meanwhile, unmapped, or not for a window manager to place: never on the list.
      if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->override_redirect) continue;
      if (pid && *pid != ownerPid) continue;
      candidates.push_back({q.w, pid, pid.has_value()});
    }
  }

  // Windows without _NET_WM_PID: their owner from the X Resource extension, all in one request.
  const auto askFacts = [&](Candidate& k) {
    const auto xw = static_cast<xcb_window_t>(k.w);
    k.geometry = xcb_get_geometry(c, xw);
    k.types = askProperty(c, k.w, a.windowType, XA_ATOM);
    k.states = askProperty(c, k.w, a.netState, XA_ATOM);
    k.desktop = askProperty(c, k.w, a.wmDesktop, XA_CARDINAL);
  };
  std::vector<Window> withoutPid;
  for (Candidate& k : candidates) {
    if (k.owners)
      askFacts(k);
    else
      withoutPid.push_back(k.w);
  }
  if (!withoutPid.empty()) {
    const auto pids = resourcePids(c, askResourcePids(c, withoutPid));
    for (Candidate& k : candidates) {
      if (k.pid) continue;
      for (const auto& [client, pid] : pids)
        if (client == clientBase(c, k.w)) k.pid = pid;
      if (k.pid == ownerPid) {
        k.owners = true;
        askFacts(k);
      }
    }
  }

  std::vector<WindowEntry> list;
  for (const Candidate& k : candidates) {
    if (!k.owners) continue;
    const auto geometry = collect(xcb_get_geometry_reply, c, k.geometry);
    const auto types = property(c, k.types), states = property(c, k.states),
               desktop = property(c, k.desktop);
    if (!geometry) continue;  // gone meanwhile
    x11::ClientFacts facts;
    facts.viewable = true;  // both checked above
    facts.overrideRedirect = false;
    facts.types = cardinals(types, XA_ATOM).value_or(std::vector<unsigned long>{});
    facts.states = cardinals(states, XA_ATOM).value_or(std::vector<unsigned long>{});
    facts.desktop = cardinal(desktop, XA_CARDINAL);
    facts.currentDesktop = current;
    const auto layer = x11::layerOf(facts, a.window);
    if (!layer) continue;
    WindowEntry entry;
    entry.ownerPid = window_sources::integer(*k.pid);
    entry.layer = window_sources::integer(*layer);
    entry.bounds = WindowEntry::BoundsKind::dictionary;
    entry.width = window_sources::integer(geometry->width);
    entry.height = window_sources::integer(geometry->height);
    entry.number = window_sources::integer(static_cast<std::int64_t>(k.w));
    list.push_back(entry);
  }
  // The active window first, where it is the owner's: the focus can move without raising
  // (focus follows the mouse), and the title and the selection come from the active one.
  if (active && !active->empty()) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const WindowEntry& e) {
      return e.number.integer == static_cast<std::int64_t>(active->front());
    });
    if (it != list.end()) std::rotate(list.begin(), it, it + 1);
  }
  settle(d);
  return list;
}

}  // namespace

std::optional<window_sources::XClient> window_sources::activeXClient() {
  auto client = readActive(true);
  if (!client) return std::nullopt;
  return XClient{client->pid, client->cls ? client->cls->second : "", client->title.value_or("")};
}

window_sources::Source window_sources::x11() {
  return {"the window manager's _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST_STACKING", front, windows};
}

std::string window_sources::describeX11() {
  Display* d = x11::mainDisplay();
  if (!d) return "";
  // A window manager names a window of its own on the root, which names itself in turn (EWMH).
  xcb_connection_t* c = XGetXCBConnection(d);
  const Atom check = x11::atom(d, "_NET_SUPPORTING_WM_CHECK");
  const auto named =
      cardinal(property(c, askProperty(c, DefaultRootWindow(d), check, XA_WINDOW)), XA_WINDOW);
  bool manager = false;
  if (named && *named) {
    const auto self = cardinal(property(c, askProperty(c, *named, check, XA_WINDOW)), XA_WINDOW);
    manager = self && *self == *named;
  }
  settle(d);
  if (manager) return x11().description;
  return "no window manager: the X server's input focus, or the window under the pointer, and "
         "the windows in the X server's stacking order";
}

}  // namespace platform

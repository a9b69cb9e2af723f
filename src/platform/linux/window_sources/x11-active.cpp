// The X server's window source: the active client. The frontmost application is the owner of
// _NET_ACTIVE_WINDOW; without a window manager, of the input focus, or of the window under the
// pointer when the focus follows it. Its process id comes from _NET_WM_PID, else from the X
// Resource extension; its names from _GTK_APPLICATION_ID and WM_CLASS (see window_sources.h).
// Two round trips (three without _NET_WM_PID).
#include <X11/Xatom.h>

#include "platform/linux/window_sources/x11-private.h"

namespace platform::window_sources::xserver {
namespace {

// The client window in `w`'s subtree: the first that has WM_STATE, a few levels down, newest
// child first. `late` is set when the call runs out of time.
Window findClient(const Call& k, Window w, int depth, bool& late) {
  const auto xw = static_cast<xcb_window_t>(w);
  const auto state =
      xcb_get_property(k.c, 0, xw, static_cast<xcb_atom_t>(k.a.wmState), XCB_ATOM_ANY, 0, 0);
  const auto tree = xcb_query_tree(k.c, xw);
  if (!k.await()) return late = true, None;
  const auto hasState = property(k, state);
  const auto children = collect(xcb_query_tree_reply, k, tree);
  if (hasState && hasState->type != XCB_NONE) return w;
  if (depth >= 3 || !children) return None;
  const xcb_window_t* child = xcb_query_tree_children(children.get());
  for (int i = xcb_query_tree_children_length(children.get()); i-- > 0;)
    if (const Window found = findClient(k, child[i], depth + 1, late); found || late) return found;
  return None;
}

// The child of the root that holds `w`.
Window topLevelOf(const Call& k, Window w) {
  const Window rootWindow = DefaultRootWindow(k.d);
  for (int i = 0; i < 64 && w && w != rootWindow; ++i) {
    const auto cookie = xcb_query_tree(k.c, static_cast<xcb_window_t>(w));
    if (!k.await()) return None;
    const auto tree = collect(xcb_query_tree_reply, k, cookie);
    if (!tree) return None;
    if (tree->parent == rootWindow) return w;
    w = tree->parent;
  }
  return None;
}

Window activeClient(const Call& k) {
  const Window root = DefaultRootWindow(k.d);
  const auto activeCookie = askProperty(k, root, k.a.activeWindow, XA_WINDOW);
  // Asked alongside, for a server without a window manager.
  const auto focusCookie = xcb_get_input_focus(k.c);
  const auto pointerCookie = xcb_query_pointer(k.c, static_cast<xcb_window_t>(root));
  if (!k.await()) return None;
  const auto active = cardinals(property(k, activeCookie), XA_WINDOW);
  const auto focus = collect(xcb_get_input_focus_reply, k, focusCookie);
  const auto pointer = collect(xcb_query_pointer_reply, k, pointerCookie);
  // A window manager keeps the hint; None means that nothing is active.
  if (active) return active->empty() ? None : static_cast<Window>(active->front());
  if (!focus) return None;
  Window w = focus->focus;
  if (w == PointerRoot || w == None || w == root) {
    if (!pointer || !pointer->child) return None;
    w = pointer->child;
  }
  const Window top = topLevelOf(k, w);
  return top ? clientOf(k, top) : None;
}

struct Client {
  std::optional<std::int32_t> pid;
  std::optional<std::string> gtkId, title;
  std::optional<std::pair<std::string, std::string>> cls;
};

// What is known of the active client, its title only when asked for.
std::optional<Client> readActive(bool withTitle) {
  const auto k = begin();
  if (!k) return std::nullopt;
  const Atoms& a = k->a;
  const Window w = activeClient(*k);
  if (!w) return std::nullopt;
  const auto pidCookie = askProperty(*k, w, a.wmPid, XA_CARDINAL);
  const auto gtkCookie = askProperty(*k, w, a.gtkAppId, XCB_ATOM_ANY);
  const auto classCookie = askProperty(*k, w, XA_WM_CLASS, XA_STRING);
  const auto existsCookie = xcb_get_window_attributes(k->c, static_cast<xcb_window_t>(w));
  std::optional<xcb_get_property_cookie_t> titleCookie, oldTitleCookie;
  if (withTitle) {
    titleCookie = askProperty(*k, w, a.wmName, XCB_ATOM_ANY);
    oldTitleCookie = askProperty(*k, w, XA_WM_NAME, XCB_ATOM_ANY);
  }
  if (!k->await()) return std::nullopt;
  Client client;
  client.pid = pidFrom(property(*k, pidCookie));
  client.gtkId = textFrom(*k, property(*k, gtkCookie));
  client.cls = wmClassFrom(property(*k, classCookie));
  if (withTitle) {
    client.title = textFrom(*k, property(*k, *titleCookie));
    auto old = textFrom(*k, property(*k, *oldTitleCookie));
    if (!client.title) client.title = std::move(old);
  }
  // A window destroyed before the window manager noticed: its client's slot, and so the X
  // Resource answer for its id, may already belong to another client.
  const bool exists = collect(xcb_get_window_attributes_reply, *k, existsCookie) != nullptr;
  if (!client.pid && exists) {
    const PidQuery q = askResourcePids(*k, {w});
    if (q.sent && !k->await()) return std::nullopt;
    for (const auto& [base, pid] : resourcePids(*k, q))
      if (base == clientBase(*k, w)) client.pid = pid;
  }
  settle(*k);
  return client;
}

}  // namespace

Window clientOf(const Call& k, Window top) {
  bool late = false;
  const Window c = findClient(k, top, 0, late);
  return late ? None : c ? c : top;
}

std::optional<FrontApp> front() {
  const auto client = readActive(false);
  if (!client || !client->pid) return std::nullopt;  // the seam's application is a process
  const auto& cls = client->cls;
  return describeApp(*client->pid, client->gtkId.value_or(""), cls ? cls->first : "",
                     cls ? cls->second : "");
}

}  // namespace platform::window_sources::xserver

namespace platform {

std::optional<window_sources::XClient> window_sources::activeXClient() {
  auto client = xserver::readActive(true);
  if (!client) return std::nullopt;
  return XClient{client->pid, client->cls ? client->cls->second : "", client->title.value_or("")};
}

window_sources::Source window_sources::x11() {
  return {"the window manager's _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST_STACKING", xserver::front,
          xserver::windows};
}

std::string window_sources::describeX11() {
  const auto k = xserver::begin();
  if (!k) return "";
  // A window manager names a window of its own on the root, which names itself in turn (EWMH).
  const Atom check = k->a.supportingWmCheck;
  const auto rootCookie = xserver::askProperty(*k, DefaultRootWindow(k->d), check, XA_WINDOW);
  if (!k->await()) return "";
  const auto named = xserver::cardinal(xserver::property(*k, rootCookie), XA_WINDOW);
  bool manager = false;
  if (named && *named) {
    const auto selfCookie = xserver::askProperty(*k, *named, check, XA_WINDOW);
    if (!k->await()) return "";
    const auto self = xserver::cardinal(xserver::property(*k, selfCookie), XA_WINDOW);
    manager = self && *self == *named;
  }
  xserver::settle(*k);
  if (manager) return x11().description;
  return "no window manager: the X server's input focus, or the window under the pointer, and "
         "the windows in the X server's stacking order";
}

}  // namespace platform

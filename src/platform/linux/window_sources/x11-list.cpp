// The X server's window source: the window list, from _NET_CLIENT_LIST_STACKING (without a window
// manager, the root's children), in three round trips whatever the number of windows (four when
// some have no _NET_WM_PID).
#include <X11/Xatom.h>

#include <algorithm>

#include "platform/linux/window_sources/x11-private.h"

namespace platform::window_sources::xserver {

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  const auto k = begin();
  if (!k) return std::nullopt;
  const Atoms& a = k->a;
  xcb_connection_t* c = k->c;
  const Window root = DefaultRootWindow(k->d);

  // Bottom to top, as both sources give it.
  const auto stackingCookie = askProperty(*k, root, a.clientStacking, XA_WINDOW);
  const auto currentCookie = askProperty(*k, root, a.currentDesktop, XA_CARDINAL);
  const auto activeCookie = askProperty(*k, root, a.activeWindow, XA_WINDOW);
  const auto treeCookie = xcb_query_tree(c, static_cast<xcb_window_t>(root));
  if (!k->await()) return std::nullopt;
  auto stacking = cardinals(property(*k, stackingCookie), XA_WINDOW);
  const auto active = cardinals(property(*k, activeCookie), XA_WINDOW);
  const auto current = cardinal(property(*k, currentCookie), XA_CARDINAL);
  const auto tree = collect(xcb_query_tree_reply, *k, treeCookie);
  std::vector<Window> clients;
  if (stacking) {
    clients.assign(stacking->begin(), stacking->end());
  } else {
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0, n = xcb_query_tree_children_length(tree.get()); i < n; ++i) {
      const Window client = clientOf(*k, children[i]);
      if (!client) return std::nullopt;  // out of time
      clients.push_back(client);
    }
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
                         askProperty(*k, *it, a.wmPid, XA_CARDINAL)});
    if (!k->await()) return std::nullopt;
    for (const Asked& q : asked) {
      const auto attr = collect(xcb_get_window_attributes_reply, *k, q.attributes);
      const auto pid = pidFrom(property(*k, q.pid));
      // Gone meanwhile, unmapped, or not for a window manager to place: never on the list.
      if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->override_redirect) continue;
      if (pid && *pid != ownerPid) continue;
      candidates.push_back({q.w, pid, pid.has_value()});
    }
  }

  // Windows without _NET_WM_PID: their owner from the X Resource extension, all in one request.
  const auto askFacts = [&](Candidate& f) {
    const auto xw = static_cast<xcb_window_t>(f.w);
    f.geometry = xcb_get_geometry(c, xw);
    f.types = askProperty(*k, f.w, a.windowType, XA_ATOM);
    f.states = askProperty(*k, f.w, a.netState, XA_ATOM);
    f.desktop = askProperty(*k, f.w, a.wmDesktop, XA_CARDINAL);
  };
  std::vector<Window> withoutPid;
  for (Candidate& f : candidates) {
    if (f.owners)
      askFacts(f);
    else
      withoutPid.push_back(f.w);
  }
  if (!withoutPid.empty()) {
    const PidQuery q = askResourcePids(*k, withoutPid);
    if (q.sent && !k->await()) return std::nullopt;
    const auto pids = resourcePids(*k, q);
    for (Candidate& f : candidates) {
      if (f.pid) continue;
      for (const auto& [client, pid] : pids)
        if (client == clientBase(*k, f.w)) f.pid = pid;
      if (f.pid == ownerPid) {
        f.owners = true;
        askFacts(f);
      }
    }
  }
  const bool asked = std::any_of(candidates.begin(), candidates.end(),
                                 [](const Candidate& f) { return f.owners; });
  if (asked && !k->await()) return std::nullopt;

  std::vector<WindowEntry> list;
  for (const Candidate& f : candidates) {
    if (!f.owners) continue;
    const auto geometry = collect(xcb_get_geometry_reply, *k, f.geometry);
    const auto types = property(*k, f.types), states = property(*k, f.states),
               desktop = property(*k, f.desktop);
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
    entry.ownerPid = integer(*f.pid);
    entry.layer = integer(*layer);
    entry.bounds = WindowEntry::BoundsKind::dictionary;
    entry.width = integer(geometry->width);
    entry.height = integer(geometry->height);
    entry.number = integer(static_cast<std::int64_t>(f.w));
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
  settle(*k);
  return list;
}

}  // namespace platform::window_sources::xserver

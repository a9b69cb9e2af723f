// What the X server's window source shares between its files: x11-replies.cpp (the atoms, the
// pipelined property reads, the X Resource extension's process ids), x11-active.cpp (the active
// client, with or without a window manager) and x11-list.cpp (the window list).
//
// Every request goes out through XCB on the main thread's connection, pipelined: all the requests
// one stage needs are sent, then their replies are awaited together. A seam call's requests share
// one deadline (timeouts::kX11RequestsMs): an X server that stops answering (stopped, swapped out)
// costs the call that long, then the connection is dropped and opened again as after a failure.
// No reply is read before the wait that covers it has returned true.
#pragma once

#include <X11/Xlib.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/window_sources/window_sources.h"
#include "platform/linux/x11/connection.h"
#include "platform/platform.h"

namespace platform::window_sources::xserver {

struct Atoms {
  Atom activeWindow, wmName, wmPid, wmState, clientStacking, gtkAppId, windowType, netState,
      wmDesktop, currentDesktop, supportingWmCheck, utf8String;
  x11::WindowAtoms window;
};

// One seam call's connection, atoms and deadline.
struct Call {
  Display* d;
  xcb_connection_t* c;
  const Atoms& a;
  std::chrono::steady_clock::time_point deadline;

  // Whether the replies to every request sent so far have come; false once the deadline has
  // passed (the connection is then dropped: nothing more is asked in this call).
  bool await() const { return x11::awaitReplies(d, deadline); }
};

// Starts a call on the main connection (interning the atoms on a new one); nothing without a
// usable connection or when the atoms did not come in time.
std::optional<Call> begin();

// Errors (BadWindow from a window that went away) quietly let go when Xlib next looks, without a
// round trip: XCB read them for Xlib's own requests while it waited for ours.
void settle(const Call& k);

// ---- Replies ----

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The reply to a request an await has covered; its error (BadWindow) is dropped.
template <typename T, typename Cookie>
Reply<T> collect(T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), const Call& k,
                 Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(read(k.c, cookie, &error));
  std::free(error);
  return reply;
}

using Property = Reply<xcb_get_property_reply_t>;
xcb_get_property_cookie_t askProperty(const Call& k, Window w, Atom property, Atom type);
Property property(const Call& k, xcb_get_property_cookie_t cookie);

// 32-bit items of a property of that type, or nothing.
std::optional<std::vector<unsigned long>> cardinals(const Property& r, Atom type);
std::optional<unsigned long> cardinal(const Property& r, Atom type);
std::optional<std::int32_t> pidFrom(const Property& r);
std::optional<std::string> textFrom(const Call& k, const Property& r);
// WM_CLASS as Xlib parses it: the instance, a NUL, the class.
std::optional<std::pair<std::string, std::string>> wmClassFrom(const Property& r);

// The X Resource extension's answer for the clients that own some windows: asked only for windows
// without _NET_WM_PID (xeyes, Xt programs), all in one request. Its answer names each client by
// the base of the ids it allocates, which is how the windows are matched back.
struct PidQuery {
  bool sent = false;
  xcb_res_query_client_ids_cookie_t cookie{};
};
PidQuery askResourcePids(const Call& k, const std::vector<Window>& windows);
std::uint32_t clientBase(const Call& k, Window w);
// Process ids by client base; the query's reply must have been awaited.
std::vector<std::pair<std::uint32_t, std::int32_t>> resourcePids(const Call& k, const PidQuery& q);

// ---- The active client and the window list ----

// A top-level's client: the first window in its subtree, a few levels down, with WM_STATE
// (window managers reparent clients into frames); without a window manager, itself. None when
// the call ran out of time.
Window clientOf(const Call& k, Window top);

std::optional<FrontApp> front();
std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid);

}  // namespace platform::window_sources::xserver

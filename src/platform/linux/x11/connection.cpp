#include "platform/linux/x11/connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/linux/bounded_call.h"
#include "platform/linux/dl/dl.h"
#include "platform/linux/timeouts.h"
#include "platform/utf8.h"

namespace platform::x11 {
namespace {

constexpr std::initializer_list<dl::Lib> kLibraries = {dl::Lib::x11, dl::Lib::x11xcb, dl::Lib::xcb};

// BadWindow from windows that vanish between two requests is normal; nothing is printed.
int quietError(Display*, XErrorEvent*) { return 0; }
int quietIOError(Display*) { return 0; }
void markDead(Display*, void* connection) {
  static_cast<Connection*>(connection)->dead.store(true);
}

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();  // each thread has its own connection, but Xlib's globals are shared
    XSetErrorHandler(quietError);
    XSetIOErrorHandler(quietIOError);
  });
}

}  // namespace

bool open(Connection& c) {
  if (!dl::use(kLibraries)) return false;
  initOnce();
  c.display = XOpenDisplay(nullptr);
  if (!c.display) return false;
  XSetIOErrorExitHandler(c.display, markDead, &c);
  return true;
}

std::string missing() { return dl::whyNot(kLibraries); }

namespace {

using Clock = std::chrono::steady_clock;

Connection mainConnection;
std::uint64_t mainOpened = 0;
std::string mainWhy = "none: no X display";  // why mainDisplay() gives none
Clock::time_point nextTry{};                 // of opening the main connection

std::string displayName() {
  const char* name = XDisplayName(nullptr);
  return name ? name : "";
}

// Its socket shut, so that nothing waits on it any more; closed at the next mainDisplay().
void dropMain() {
  Connection& c = mainConnection;
  if (!c.display) return;
  shutdown(xcb_get_file_descriptor(XGetXCBConnection(c.display)), SHUT_RDWR);
  c.dead.store(true);
  mainWhy = "none: the X server at " + displayName() + " does not answer";
  nextTry = Clock::now() + std::chrono::milliseconds(timeouts::kX11RetryMs);
}

// A connection that has gone, or was dropped, is closed without a word to the server: once Xlib
// has seen XCB's error (it looks when asked what is queued), it sends nothing more.
void closeMain() {
  Connection& c = mainConnection;
  XEventsQueued(c.display, QueuedAfterReading);
  XCloseDisplay(c.display);
  c.display = nullptr;
  c.dead.store(false);
}

}  // namespace

// Opened on a worker: with an X socket present but no server answering yet (at login; XWayland
// started on demand by a compositor that is stopped), XOpenDisplay blocks for as long as that
// lasts. The first snapshot waits for it at most kX11ConnectMs, later ones not while that
// attempt has not answered; a failed attempt is made again after kX11RetryMs, so that a server
// that comes later is used, and so is a connection that was lost or dropped.
Display* mainDisplay() {
  Connection& c = mainConnection;
  static BoundedCall<Display*> opening(timeouts::kX11ConnectMs);
  // Requests sent through XCB learn of a lost server before Xlib does.
  if (c.usable() && xcb_connection_has_error(XGetXCBConnection(c.display))) {
    c.dead.store(true);
    mainWhy = "none: the X server at " + displayName() + " has gone";
    nextTry = Clock::now() + std::chrono::milliseconds(timeouts::kX11RetryMs);
  }
  if (c.display && !c.usable()) closeMain();
  if (!c.display) {
    if (!dl::use(kLibraries)) return mainWhy = "none: " + missing(), nullptr;
    const std::string name = displayName();
    if (name.empty()) return mainWhy = "none: no X display", nullptr;
    const auto now = Clock::now();
    if (now < nextTry) return nullptr;
    // Waited for once; while that attempt has not answered, later snapshots only look.
    const std::optional<Display*> d = opening.ask(
        [] {
          initOnce();
          return XOpenDisplay(nullptr);
        },
        opening.waiting() ? 0 : timeouts::kX11ConnectMs);
    if (!d) return mainWhy = "none: the X server at " + name + " does not answer", nullptr;
    if (!*d) {
      nextTry = now + std::chrono::milliseconds(timeouts::kX11RetryMs);
      return mainWhy = "none: no X display at " + name, nullptr;
    }
    c.display = *d;
    ++mainOpened;
    XSetIOErrorExitHandler(c.display, markDead, &c);
  }
  return c.display;
}

std::uint64_t mainSerial() { return mainOpened; }

bool awaitReplies(Display* d, Clock::time_point deadline) {
  Connection& c = mainConnection;
  if (d != c.display || !c.usable()) return false;
  xcb_connection_t* xcb = XGetXCBConnection(d);
  // Replies come in the order of the requests: once this one is in, so is every earlier one.
  const xcb_get_input_focus_cookie_t last = xcb_get_input_focus(xcb);
  xcb_flush(xcb);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(xcb, last.sequence, &reply, &error)) {
      std::free(reply);
      std::free(error);
      return !xcb_connection_has_error(xcb);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{xcb_get_file_descriptor(xcb), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  dropMain();
  return false;
}

std::string whyNoDisplay() { return mainWhy; }

std::optional<std::string> decodeText(Display* d, Atom encoding, Atom utf8String, int format,
                                      const unsigned char* value, unsigned long items) {
  if (format != 8 || !value) return std::nullopt;
  const std::string raw(reinterpret_cast<const char*>(value), items);
  if (encoding == utf8String || encoding == XA_STRING) {
    if (encoding == XA_STRING && !utf8::isWellFormed(raw)) {
      std::string latin;  // ISO 8859-1 to UTF-8
      for (unsigned char ch : raw) {
        if (ch < 0x80)
          latin += static_cast<char>(ch);
        else
          latin += static_cast<char>(0xC0 | (ch >> 6)),
              latin += static_cast<char>(0x80 | (ch & 0x3F));
      }
      return latin;
    }
    return utf8::wellFormed(raw);
  }
  // Compound text and the like: Xlib converts them without asking the server.
  XTextProperty tp{const_cast<unsigned char*>(value), encoding, format, items};
  char** list = nullptr;
  int count = 0;
  std::optional<std::string> out;
  if (Xutf8TextPropertyToTextList(d, &tp, &list, &count) >= Success && list && count > 0)
    out = utf8::wellFormed(list[0]);
  if (list) XFreeStringList(list);
  return out;
}

std::optional<std::int64_t> layerOf(const ClientFacts& f, const WindowAtoms& a) {
  const auto has = [](const std::vector<Atom>& v, Atom x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  if (!f.viewable || f.overrideRedirect || has(f.states, a.hidden)) return std::nullopt;
  constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
  if (f.desktop && f.currentDesktop && *f.desktop != kAllDesktops &&
      *f.desktop != *f.currentDesktop)
    return std::nullopt;
  // Layers follow the window manager's stacking layers: desktop below all, docks above.
  if (has(f.types, a.desktop)) return -2147483623;
  if (has(f.types, a.dock)) return 20;
  const bool ordinary =
      f.types.empty() || f.types.front() == a.normal || f.types.front() == a.dialog;
  if (!ordinary) return 8;  // utilities, toolbars, menus, splash screens, notifications
  if (has(f.states, a.above)) return 3;
  if (has(f.states, a.below)) return -20;
  return 0;
}

}  // namespace platform::x11

// Frontmost application from the wlroots foreign-toplevel protocol, for wlroots compositors whose
// IPC this helper does not speak (labwc, river, Hyprland; sway without $SWAYSOCK): the activated
// toplevel's app id and title. The protocol names no process and numbers no window:
// - a process is taken only where another source names exactly one for that toplevel: the X client
//   that XWayland's window manager names active, when its class and title are the toplevel's (it
//   names none while a native window has the focus), else the one application on the accessibility
//   bus whose ACTIVE frame carries the toplevel's title. Never from an app id or title alone, and
//   never where another toplevel has the same names: a frame's ACTIVE state lags the focus, so the
//   window that just lost it may still be the one that says so.
// - the window number is this helper's own, one per toplevel, kept for the toplevel's life.
// Main thread only. The connection's events are read as they arrive, from the main loop's poll (a
// GLib watch on its descriptor), so a window retitling itself never fills the compositor's buffer
// for this client, which would end the connection.
#include <glib-unix.h>
#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <list>

#include "platform/linux/dl/dl.h"
#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/window_sources.h"
#include "platform/utf8.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace platform {
namespace {

constexpr std::uint32_t kVersion = 3;

struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::int64_t number = 0;
  // As of the last done event; the pending values are applied together.
  std::string title, appId;
  bool activated = false;
  std::string nextTitle, nextAppId;
  bool nextActivated = false;
};

struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::list<Toplevel> toplevels;  // stable addresses: each is its handle's listener data
  std::int64_t lastNumber = 0;
  bool lost = false;
  guint watch = 0;  // the main loop's watch on the connection's descriptor
};

Connection conn;

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<Toplevel*>(data)->nextTitle = utf8::wellFormed(title ? title : "");
}

void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<Toplevel*>(data)->nextAppId = utf8::wellFormed(appId ? appId : "");
}

void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* state) {
  bool activated = false;
  const auto* entries = static_cast<const std::uint32_t*>(state->data);
  for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i)
    activated = activated || entries[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
  static_cast<Toplevel*>(data)->nextActivated = activated;
}

void onDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* t = static_cast<Toplevel*>(data);
  t->title = t->nextTitle;
  t->appId = t->nextAppId;
  t->activated = t->nextActivated;
}

void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  conn.toplevels.remove_if([data](const Toplevel& t) { return &t == data; });
}

void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    onTitle, onAppId, onOutput, onOutput, onState, onDone, onClosed, onParent};

void onToplevel(void*, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  Toplevel& t = conn.toplevels.emplace_back();
  t.handle = handle;
  t.number = ++conn.lastNumber;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, &t);
}

void onFinished(void*, zwlr_foreign_toplevel_manager_v1* manager) {
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
  conn.manager = nullptr;
}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

void onGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  if (conn.manager || std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0)
    return;
  conn.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                       version < kVersion ? version : kVersion));
  zwlr_foreign_toplevel_manager_v1_add_listener(conn.manager, &kManagerListener, nullptr);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

gboolean onReadable(gint, GIOCondition, gpointer) {
  if (wl_display_dispatch(conn.display) < 0) {
    conn.lost = true;
    conn.watch = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Brings every event the compositor sent before now in, waiting at most `timeoutMs` for its
// answer (wl_display_roundtrip would wait for as long as the compositor takes): false when the
// connection is lost or the compositor did not answer in time.
bool roundtrip(int timeoutMs) {
  bool done = false;
  wl_callback* callback = wl_display_sync(conn.display);
  static const wl_callback_listener kListener = {
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(callback, &kListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ok = true;
  while (!done && ok) {
    if (wl_display_prepare_read(conn.display) != 0) {
      ok = wl_display_dispatch_pending(conn.display) >= 0;
      continue;
    }
    // A compositor slow to read may leave part of the request unsent: sent as the socket allows.
    if (wl_display_flush(conn.display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(conn.display);
      ok = false;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{wl_display_get_fd(conn.display), POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      wl_display_cancel_read(conn.display);
      break;  // no answer in time: the connection stays, the events come later
    }
    ok =
        wl_display_read_events(conn.display) >= 0 && wl_display_dispatch_pending(conn.display) >= 0;
  }
  // Destroyed unanswered, its late answer is dropped by libwayland.
  wl_callback_destroy(callback);
  if (!ok) conn.lost = true;
  return ok && done;
}

// Brings every event the compositor sent before now in: a focus change that came just before the
// request is seen. One round trip on a local socket.
bool current() {
  if (conn.lost || !conn.manager) return false;
  roundtrip(timeouts::kWaylandRoundtripMs);
  return !conn.lost && conn.manager;
}

const Toplevel* activated() {
  for (const Toplevel& t : conn.toplevels)
    if (t.activated) return &t;
  return nullptr;
}

// The one process that another source ties to this toplevel, with the frame's size where the
// accessibility bus gave it.
struct Owner {
  std::int32_t pid = 0;
  std::int64_t width = 0, height = 0;
};

// How many live toplevels share this one's title, and its app id as well.
std::pair<int, int> namesakes(const Toplevel& t) {
  int title = 0, both = 0;
  for (const Toplevel& o : conn.toplevels) {
    if (o.title != t.title) continue;
    ++title;
    if (o.appId == t.appId) ++both;
  }
  return {title, both};
}

std::optional<Owner> ownerOf(const Toplevel& t) {
  // A frame that still says ACTIVE though another window has just taken the focus can only be
  // told from this one's by its title, and an X client only by its class and title.
  const auto [sameTitle, sameBoth] = namesakes(t);
  if (sameBoth > 1) return std::nullopt;
  if (const auto x = window_sources::activeXClient()) {
    if (x->pid && x->cls == t.appId && x->title == t.title) return Owner{*x->pid, 0, 0};
  }
  if (sameTitle > 1) return std::nullopt;
  std::optional<Owner> owner;
  for (const auto& f : window_sources::activeFrames(false)) {
    if (f.title != t.title) continue;
    if (owner && owner->pid != f.pid) return std::nullopt;  // two applications: no telling
    owner = Owner{f.pid, f.width, f.height};
  }
  return owner;
}

struct Front {
  std::int64_t number = 0;
  Owner owner;
};
std::optional<Front> lastFront;  // for the window list that follows front() in a snapshot

std::optional<FrontApp> front() {
  lastFront.reset();
  if (!current()) return std::nullopt;
  const Toplevel* t = activated();
  if (!t) return std::nullopt;
  const auto owner = ownerOf(*t);
  FrontApp app = window_sources::describeApp(owner ? std::optional(owner->pid) : std::nullopt, "",
                                             t->appId, t->appId);
  app.title = t->title;
  if (owner)
    lastFront = Front{t->number, *owner};
  else
    app.window = t->number;
  return app;
}

std::optional<std::vector<WindowEntry>> windows(std::int32_t ownerPid) {
  if (!lastFront || lastFront->owner.pid != ownerPid) return std::nullopt;
  // The protocol gives no size: a window known only by it and XWayland counts as a full one.
  const auto size = [](std::int64_t v) { return v > 0 ? v : 800; };
  return std::vector<WindowEntry>{window_sources::shownWindow(
      ownerPid, size(lastFront->owner.width), size(lastFront->owner.height), lastFront->number)};
}

// Disconnecting frees no proxy of ours: each is destroyed first.
void disconnect() {
  if (conn.watch) g_source_remove(conn.watch);
  for (Toplevel& t : conn.toplevels)
    zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
  if (conn.manager) zwlr_foreign_toplevel_manager_v1_destroy(conn.manager);
  if (conn.registry) wl_registry_destroy(conn.registry);
  wl_display_disconnect(conn.display);
  conn = Connection{};
}

// False when there is no compositor to connect to, or it does not answer in time (then
// `answered` is false too), or it offers no foreign-toplevel list.
bool connectWlr(bool& answered) {
  answered = false;
  // libwayland reports broken connections on standard error, which stays silent.
  wl_log_set_handler_client([](const char*, va_list) {});
  conn.display = wl_display_connect(nullptr);
  if (!conn.display) return false;
  answered = true;
  conn.registry = wl_display_get_registry(conn.display);
  wl_registry_add_listener(conn.registry, &kRegistryListener, nullptr);
  // The first round trip announces the globals; the second the toplevels and their state.
  // A compositor that is starting, or loaded, answers later than a snapshot's wait.
  answered = roundtrip(timeouts::kFirstContactMs);
  if (!answered || !conn.manager || !roundtrip(timeouts::kFirstContactMs)) {
    disconnect();
    return false;
  }
  conn.watch =
      g_unix_fd_add(wl_display_get_fd(conn.display),
                    static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP), onReadable, nullptr);
  return true;
}

}  // namespace

window_sources::Verdict window_sources::wlr() {
  if (!dl::use({dl::Lib::wayland, dl::Lib::glib}))
    return {std::nullopt,
            "no wlr foreign-toplevel list: " + dl::whyNot({dl::Lib::wayland, dl::Lib::glib})};
  bool answered = true;
  if (conn.display && (conn.lost || !conn.manager)) disconnect();  // the compositor went away
  if (!conn.display && !connectWlr(answered))
    // A compositor that is not there yet, or busy, may offer the list a moment later.
    return {std::nullopt,
            answered ? "no wlr foreign-toplevel list"
                     : "no wlr foreign-toplevel list yet: the compositor is not there, or busy",
            answered ? 0 : timeouts::kStartingRetryMs};
  return {
      Source{"the compositor's wlr foreign-toplevel list: the activated window's app id and title; "
             "its process only where XWayland or the accessibility bus names exactly one",
             front, windows, [] { return !conn.lost && conn.manager != nullptr; }}};
}

}  // namespace platform

// The X server's window source: its atoms, the pipelined property reads and the X Resource
// extension's process ids.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>

#include <array>
#include <cstring>
#include <string_view>

#include "platform/linux/dl/dl.h"
#include "platform/linux/timeouts.h"
#include "platform/linux/window_sources/x11-private.h"
#include "platform/utf8.h"

namespace platform::window_sources::xserver {
namespace {

constexpr std::array kAtomNames = {"_NET_ACTIVE_WINDOW",
                                   "_NET_WM_NAME",
                                   "_NET_WM_PID",
                                   "WM_STATE",
                                   "_NET_CLIENT_LIST_STACKING",
                                   "_GTK_APPLICATION_ID",
                                   "_NET_WM_WINDOW_TYPE",
                                   "_NET_WM_STATE",
                                   "_NET_WM_DESKTOP",
                                   "_NET_CURRENT_DESKTOP",
                                   "_NET_SUPPORTING_WM_CHECK",
                                   "UTF8_STRING",
                                   "_NET_WM_WINDOW_TYPE_NORMAL",
                                   "_NET_WM_WINDOW_TYPE_DIALOG",
                                   "_NET_WM_WINDOW_TYPE_DOCK",
                                   "_NET_WM_WINDOW_TYPE_DESKTOP",
                                   "_NET_WM_STATE_HIDDEN",
                                   "_NET_WM_STATE_ABOVE",
                                   "_NET_WM_STATE_BELOW"};

// Interned through XCB, all in one round trip, under the call's deadline (XInternAtom would wait
// for as long as the server likes).
std::optional<Atoms> intern(Display* d, std::chrono::steady_clock::time_point deadline) {
  xcb_connection_t* c = XGetXCBConnection(d);
  std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies;
  for (std::size_t i = 0; i < kAtomNames.size(); ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                 kAtomNames[i]);
  if (!x11::awaitReplies(d, deadline)) return std::nullopt;
  std::array<Atom, kAtomNames.size()> v{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], &error));
    std::free(error);
    if (!r || !r->atom) return std::nullopt;
    v[i] = r->atom;
  }
  return Atoms{v[0],
               v[1],
               v[2],
               v[3],
               v[4],
               v[5],
               v[6],
               v[7],
               v[8],
               v[9],
               v[10],
               v[11],
               {v[12], v[13], v[14], v[15], v[16], v[17], v[18]}};
}

}  // namespace

std::optional<Call> begin() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts::kX11RequestsMs);
  Display* d = x11::mainDisplay();
  if (!d) return std::nullopt;
  // Atoms belong to the server: a new connection (perhaps to a new server) interns them again.
  static std::uint64_t serial = 0;
  static std::optional<Atoms> atoms;
  if (!atoms || serial != x11::mainSerial()) {
    atoms = intern(d, deadline);
    serial = x11::mainSerial();
    if (!atoms) return std::nullopt;
  }
  return Call{d, XGetXCBConnection(d), *atoms, deadline};
}

void settle(const Call& k) { XEventsQueued(k.d, QueuedAfterReading); }

xcb_get_property_cookie_t askProperty(const Call& k, Window w, Atom property, Atom type) {
  return xcb_get_property(k.c, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(property),
                          static_cast<xcb_atom_t>(type), 0, 1 << 16);
}

Property property(const Call& k, xcb_get_property_cookie_t cookie) {
  return collect(xcb_get_property_reply, k, cookie);
}

std::optional<std::vector<unsigned long>> cardinals(const Property& r, Atom type) {
  if (!r || r->type != type || r->format != 32) return std::nullopt;
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  const int n = xcb_get_property_value_length(r.get()) / 4;
  return std::vector<unsigned long>(items, items + n);
}

std::optional<unsigned long> cardinal(const Property& r, Atom type) {
  const auto v = cardinals(r, type);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

std::optional<std::int32_t> pidFrom(const Property& r) {
  const auto pid = cardinal(r, XA_CARDINAL);
  if (pid && *pid > 0 && *pid <= 0x7fffffff) return static_cast<std::int32_t>(*pid);
  return std::nullopt;
}

std::optional<std::string> textFrom(const Call& k, const Property& r) {
  if (!r || r->type == XCB_NONE) return std::nullopt;
  return x11::decodeText(k.d, r->type, k.a.utf8String, r->format,
                         static_cast<const unsigned char*>(xcb_get_property_value(r.get())),
                         static_cast<unsigned long>(xcb_get_property_value_length(r.get())));
}

std::optional<std::pair<std::string, std::string>> wmClassFrom(const Property& r) {
  if (!r || r->type != XA_STRING || r->format != 8) return std::nullopt;
  const std::string_view all(static_cast<const char*>(xcb_get_property_value(r.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
  const std::string_view name = all.substr(0, all.find('\0'));
  std::string_view cls = name.size() < all.size() ? all.substr(name.size() + 1) : "";
  cls = cls.substr(0, cls.find('\0'));
  return std::pair{utf8::wellFormed(name), utf8::wellFormed(cls)};
}

PidQuery askResourcePids(const Call& k, const std::vector<Window>& windows) {
  if (windows.empty() || !dl::use({dl::Lib::xcbRes})) return {};
  // Whether the server has the extension, asked once a connection (XCB keeps the answer) with
  // the wait for it bounded like every other.
  static std::uint64_t askedOn = 0;
  static bool present = false;
  if (askedOn != x11::mainSerial()) {
    xcb_prefetch_extension_data(k.c, &xcb_res_id);
    if (!k.await()) return {};
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(k.c, &xcb_res_id);
    present = ext && ext->present;
    askedOn = x11::mainSerial();
  }
  if (!present) return {};
  std::vector<xcb_res_client_id_spec_t> specs;
  for (const Window w : windows)
    specs.push_back({static_cast<std::uint32_t>(w), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
  return {true,
          xcb_res_query_client_ids(k.c, static_cast<std::uint32_t>(specs.size()), specs.data())};
}

std::uint32_t clientBase(const Call& k, Window w) {
  return static_cast<std::uint32_t>(w) & ~xcb_get_setup(k.c)->resource_id_mask;
}

std::vector<std::pair<std::uint32_t, std::int32_t>> resourcePids(const Call& k, const PidQuery& q) {
  std::vector<std::pair<std::uint32_t, std::int32_t>> pids;
  if (!q.sent) return pids;
  const auto r = collect(xcb_res_query_client_ids_reply, k, q.cookie);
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

}  // namespace platform::window_sources::xserver

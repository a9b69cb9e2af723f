// Input from the accessibility bus's keystroke listener: in a Wayland session without access to
// the keyboard devices, the key events that GTK 3 and Qt applications report to the registry
// while they have the focus (not GTK 4, not X-only programs, no mouse buttons). The registry
// calls the listener, an object of the helper's on its accessibility bus connection, and the
// main loop dispatches those calls.
#include "platform/linux/atspi/atspi.h"

#include <X11/keysym.h>
#include <dbus/dbus.h>

#include <cstring>
#include <vector>

#include "platform/linux/dbus/reply.h"
#include "platform/linux/dl/dl.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr const char* kListener = "/org/a11y/atspi/listeners/0";
constexpr dbus_uint32_t kPressed = 0, kReleased = 1;  // the event types of the registry

std::uint64_t flagOf(dbus_int32_t keysym) {
  switch (keysym) {
  case XK_Shift_L:
  case XK_Shift_R:
    return kShiftFlag;
  case XK_Control_L:
  case XK_Control_R:
    return kControlFlag;
  case XK_Alt_L:
  case XK_Alt_R:
  case XK_Meta_L:
  case XK_Meta_R:
    return kOptionFlag;
  case XK_Super_L:
  case XK_Super_R:
    return kCommandFlag;
  default:
    return 0;
  }
}

std::uint64_t held = 0;  // main thread only

void onKey(dbus_uint32_t type, dbus_int32_t keysym) {
  if (input_sources::evdevTookOver()) return;  // the devices are read themselves now
  const bool press = type == kPressed;
  if (const std::uint64_t f = flagOf(keysym)) {
    held = press ? held | f : held & ~f;
    input_sources::publishFlags(held);
  } else if (press && keysym != XK_Caps_Lock && keysym != XK_Num_Lock &&
             keysym != XK_ISO_Level3_Shift) {
    input_sources::stamp(input_sources::Press::key);
  }
}

// NotifyEvent((type, id, hw_code, modifiers, timestamp, string, is_text)): the key's event,
// observed, never consumed. Only the registry's calls count.
DBusHandlerResult onCall(DBusConnection* bus, DBusMessage* m, void*) {
  if (!dbus_message_is_method_call(m, "org.a11y.atspi.DeviceEventListener", "NotifyEvent"))
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  DBusMessageIter it, event;
  dbus_uint32_t type = 0;
  dbus_int32_t id = 0;
  if (std::strcmp(dbus_message_get_signature(m), "(uiuuisb)") == 0 &&
      dbus_message_iter_init(m, &it)) {
    dbus_message_iter_recurse(&it, &event);
    dbus_message_iter_get_basic(&event, &type);
    dbus_message_iter_next(&event);
    dbus_message_iter_get_basic(&event, &id);
    if (type == kPressed || type == kReleased) onKey(type, id);
  }
  if (!dbus_message_get_no_reply(m)) {
    dbus::Message reply(dbus_message_new_method_return(m), dbus_message_unref);
    const dbus_bool_t consumed = FALSE;
    if (reply &&
        dbus_message_append_args(reply.get(), DBUS_TYPE_BOOLEAN, &consumed, DBUS_TYPE_INVALID))
      dbus_connection_send(bus, reply.get(), nullptr);
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

// Puts the listener on the connection and registers it with the registry. The registry hands a
// listener only the events whose modifier state is exactly its mask, and a key's release carries
// its own modifier: every mask of the eight X modifiers, all asked at once. Its answer is false
// even when it took the listener (at-spi2-core 2.46): only a call that failed counts.
bool registerListener() {
  DBusConnection* bus = atspi::busConnection();
  if (!bus) return false;
  static const DBusObjectPathVTable vtable = {nullptr, onCall, nullptr, nullptr, nullptr, nullptr};
  DBusError error;
  dbus_error_init(&error);
  dbus_connection_try_register_object_path(bus, kListener, &vtable, nullptr, &error);
  dbus_error_free(&error);  // already there: the same connection, the same listener
  std::vector<DBusPendingCall*> pending;
  for (dbus_uint32_t mask = 0; mask < 256; ++mask) {
    dbus::Message m(dbus_message_new_method_call(
                        "org.a11y.atspi.Registry", "/org/a11y/atspi/registry/deviceeventcontroller",
                        "org.a11y.atspi.DeviceEventController", "RegisterKeystrokeListener"),
                    dbus_message_unref);
    if (!m) continue;
    DBusMessageIter it, keys, mode;
    dbus_message_iter_init_append(m.get(), &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &kListener);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(iisi)", &keys);
    dbus_message_iter_close_container(&it, &keys);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &mask);
    const dbus_uint32_t types = (1u << kPressed) | (1u << kReleased);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &types);
    dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &mode);
    const dbus_bool_t no = FALSE;  // not synchronous, not preemptive, not global
    for (int i = 0; i < 3; ++i)
      dbus_message_iter_append_basic(&mode, DBUS_TYPE_BOOLEAN, &no);
    dbus_message_iter_close_container(&it, &mode);
    DBusPendingCall* p = nullptr;
    if (dbus_connection_send_with_reply(bus, m.get(), &p, 1000) && p) pending.push_back(p);
  }
  dbus_connection_flush(bus);
  bool any = false;
  for (DBusPendingCall* p : pending) {
    if (!any) dbus_pending_call_block(p);
    if (dbus_pending_call_get_completed(p)) {
      dbus::Message reply(dbus_pending_call_steal_reply(p), dbus_message_unref);
      any = any || (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN);
    } else {
      dbus_pending_call_cancel(p);
    }
    dbus_pending_call_unref(p);
  }
  return any;
}

}  // namespace

bool input_sources::startKeystrokes(std::string& report) {
  if (!atspi::ready()) {
    report = "none: no accessibility bus to listen to";
    return false;
  }
  if (!registerListener()) {
    report = "none: the accessibility registry took no keystroke listener";
    return false;
  }
  // A new bus's registry has never heard of the listener, and the keys held are not known.
  atspi::whenStartedAgain([] {
    held = 0;
    input_sources::publishFlags(held);
    registerListener();
  });
  report =
      "the accessibility bus's keystroke listener: keys that GTK 3 and Qt applications "
      "report while they have the focus (not GTK 4 or X-only programs, no mouse buttons)";
  return true;  // the listener lives as long as the process
}

}  // namespace platform

// The AT-SPI methods and properties the helper uses, as D-Bus calls on the accessibility bus, and
// the reading of their answers. A reply of an unexpected type reads as no answer; no text that an
// application sends is trusted to be UTF-8.
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/atspi/atspi-private.h"

namespace platform::atspi {

int callTimeoutMs = kCallTimeoutMs;
bool lastCallTimedOut = false;

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kNullPath = "/org/a11y/atspi/null";

dbus::Message none() { return dbus::Message(nullptr, dbus_message_unref); }

// For the benchmark: with FOCUSTAP_CALL_TRACE naming a file, each wave of calls is appended to it
// as a line: when it was sent and when its last answer came (seconds on the monotonic clock), how
// many calls, and each one's method@path. The trace says what a snapshot asked and how many round
// trips it waited for.
void trace(const std::vector<const Request*>& wave, std::chrono::steady_clock::time_point sent) {
  static FILE* out = [] {
    const char* path = std::getenv("FOCUSTAP_CALL_TRACE");
    return path && *path ? std::fopen(path, "ae") : nullptr;
  }();
  if (!out || wave.empty()) return;
  const auto seconds = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  };
  std::fprintf(out, "%.6f %.6f %zu", seconds(sent), seconds(std::chrono::steady_clock::now()),
               wave.size());
  for (const Request* r : wave)
    std::fprintf(out, " %s@%s", r->method, r->target.path.c_str());
  std::fputc('\n', out);
  std::fflush(out);
}

dbus::Message message(const Request& r) {
  dbus::Message m(dbus_message_new_method_call(r.target.bus.c_str(), r.target.path.c_str(),
                                               r.interface, r.method),
                  dbus_message_unref);
  if (!m) return m;
  dbus_message_set_auto_start(m.get(), FALSE);
  if (r.args) {
    DBusMessageIter it;
    dbus_message_iter_init_append(m.get(), &it);
    r.args(it);
  }
  return m;
}

bool noAnswer(const char* error) {
  return error &&
         (!std::strcmp(error, DBUS_ERROR_NO_REPLY) || !std::strcmp(error, DBUS_ERROR_TIMEOUT) ||
          !std::strcmp(error, DBUS_ERROR_TIMED_OUT));
}

// The reply if it is one; an error (an application that does not implement the method, or has
// left the bus) reads as null.
dbus::Message answer(DBusMessage* reply) {
  dbus::Message out(reply, dbus_message_unref);
  if (!reply) return none();
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    if (noAnswer(dbus_message_get_error_name(reply))) lastCallTimedOut = true;
    return none();
  }
  return out;
}

// The object in `it`: an (so) struct, or a variant that holds one. The null path reads as none.
Ref readRef(DBusMessageIter* it) {
  DBusMessageIter inner;
  if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(it, &inner);
    return readRef(&inner);
  }
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return {};
  dbus_message_iter_recurse(it, &inner);
  const char *bus = nullptr, *path = nullptr;
  if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) return {};
  dbus_message_iter_get_basic(&inner, &bus);
  if (!dbus_message_iter_next(&inner) ||
      dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_OBJECT_PATH)
    return {};
  dbus_message_iter_get_basic(&inner, &path);
  if (!bus || !*bus || !path || !std::strcmp(path, kNullPath)) return {};
  return Ref{bus, path};
}

// The first argument of a reply, unwrapped from a variant (a property's value).
bool first(DBusMessage* reply, DBusMessageIter& it) {
  if (!reply || !dbus_message_iter_init(reply, &it)) return false;
  if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
    DBusMessageIter outer = it;
    dbus_message_iter_recurse(&outer, &it);
  }
  return true;
}

std::optional<std::string> stringOf(DBusMessage* reply) {
  DBusMessageIter it;
  if (!first(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return std::nullopt;
  const char* s = nullptr;
  dbus_message_iter_get_basic(&it, &s);
  return utf8::wellFormed(s ? s : "");
}

// An INT32 or UINT32 first argument.
std::optional<std::int64_t> numberOf(DBusMessage* reply) {
  DBusMessageIter it;
  if (!first(reply, it)) return std::nullopt;
  const int type = dbus_message_iter_get_arg_type(&it);
  if (type == DBUS_TYPE_INT32) {
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    return v;
  }
  if (type == DBUS_TYPE_UINT32) {
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    return v;
  }
  return std::nullopt;
}

std::optional<std::vector<Ref>> refsOf(DBusMessage* reply) {
  DBusMessageIter it, item;
  if (!first(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  std::vector<Ref> out;
  dbus_message_iter_recurse(&it, &item);
  while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRUCT) {
    out.push_back(readRef(&item));
    dbus_message_iter_next(&item);
  }
  return out;
}

void appendString(DBusMessageIter& it, const char* s) {
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s);
}
void appendInt(DBusMessageIter& it, dbus_int32_t v) {
  dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &v);
}

Request property(const Ref& r, const char* interface, const char* name) {
  return {r, kProperties, "Get", [interface, name](DBusMessageIter& it) {
            appendString(it, interface);
            appendString(it, name);
          }};
}

Request plain(const Ref& r, const char* interface, const char* method) {
  return {r, interface, method, {}};
}

Request withInts(const Ref& r, const char* interface, const char* method,
                 std::vector<dbus_int32_t> ints) {
  return {r, interface, method, [ints = std::move(ints)](DBusMessageIter& it) {
            for (const dbus_int32_t v : ints)
              appendInt(it, v);
          }};
}

}  // namespace

dbus::Message call(const Request& request) {
  if (!connection() || !request.target) return none();
  DBusConnection* bus = connectionFor(request.target);
  const dbus::Message m = message(request);
  if (!m) return none();
  std::string error;
  const auto sent = std::chrono::steady_clock::now();
  dbus::Message reply = dbus::send(bus, m.get(), callTimeoutMs, &error);
  trace({&request}, sent);
  drainPeer(bus);
  dispatchLater();
  if (!reply && noAnswer(error.c_str())) lastCallTimedOut = true;
  return reply;
}

std::vector<dbus::Message> callAll(const std::vector<Request>& requests) {
  std::vector<dbus::Message> replies;
  replies.reserve(requests.size());
  DBusConnection* bus = connection();
  if (requests.size() == 1 || !bus) {
    for (const Request& r : requests)
      replies.push_back(call(r));
    return replies;
  }
  std::vector<DBusPendingCall*> pending(requests.size(), nullptr);
  std::vector<DBusConnection*> used;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!requests[i].target) continue;
    DBusConnection* over = connectionFor(requests[i].target);
    const dbus::Message m = message(requests[i]);
    if (m && !dbus_connection_send_with_reply(over, m.get(), &pending[i], callTimeoutMs))
      pending[i] = nullptr;
    if (std::find(used.begin(), used.end(), over) == used.end()) used.push_back(over);
  }
  for (DBusConnection* over : used)
    dbus_connection_flush(over);

  // Each wait counts from when it begins; so the whole wave gets one limit from here.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(callTimeoutMs);
  bool gaveUp = false;  // one went unanswered: the others are not waited for
  for (DBusPendingCall* p : pending) {
    if (!p) {
      replies.push_back(none());
      continue;
    }
    if (!gaveUp && !dbus_pending_call_get_completed(p) && std::chrono::steady_clock::now() < until)
      dbus_pending_call_block(p);
    if (dbus_pending_call_get_completed(p)) {
      const bool before = lastCallTimedOut;
      lastCallTimedOut = false;
      replies.push_back(answer(dbus_pending_call_steal_reply(p)));
      gaveUp = gaveUp || lastCallTimedOut;
      lastCallTimedOut = before || lastCallTimedOut;
    } else {
      dbus_pending_call_cancel(p);
      gaveUp = lastCallTimedOut = true;
      replies.push_back(none());
    }
    dbus_pending_call_unref(p);
  }
  std::vector<const Request*> sent;
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (pending[i]) sent.push_back(&requests[i]);
  trace(sent, until - std::chrono::milliseconds(callTimeoutMs));
  for (DBusConnection* over : used)
    drainPeer(over);
  dispatchLater();
  return replies;
}

std::optional<std::string> stringOfReply(DBusMessage* reply) { return stringOf(reply); }

Ref refOf(DBusMessage* reply) {
  DBusMessageIter it;
  if (!reply || !dbus_message_iter_init(reply, &it)) return {};
  return readRef(&it);
}

Request nameRequest(const Ref& r) { return property(r, kAccessible, "Name"); }
std::optional<std::string> nameOf(DBusMessage* reply) { return stringOf(reply); }
std::optional<std::string> getName(const Ref& r) { return nameOf(call(nameRequest(r)).get()); }

Request roleRequest(const Ref& r) { return plain(r, kAccessible, "GetRole"); }
std::optional<std::uint32_t> roleOfReply(DBusMessage* reply) {
  const auto n = numberOf(reply);
  if (!n || *n < 0 || *n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

Request statesRequest(const Ref& r) { return plain(r, kAccessible, "GetState"); }

std::optional<States> statesOf(DBusMessage* reply) {
  DBusMessageIter it, item;
  if (!first(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  dbus_message_iter_recurse(&it, &item);
  States set = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_UINT32;
       ++word) {
    dbus_uint32_t bits = 0;
    dbus_message_iter_get_basic(&item, &bits);
    set |= static_cast<States>(bits) << (32 * word);
    dbus_message_iter_next(&item);
  }
  return set;
}

Request childCountRequest(const Ref& r) { return property(r, kAccessible, "ChildCount"); }
int childCountOf(DBusMessage* reply) {
  const auto n = numberOf(reply);
  return n && *n >= 0 && *n <= INT32_MAX ? static_cast<int>(*n) : -1;
}

Request childRequest(const Ref& r, int index) {
  return withInts(r, kAccessible, "GetChildAtIndex", {index});
}

Request childrenRequest(const Ref& r) { return plain(r, kAccessible, "GetChildren"); }
std::optional<std::vector<Ref>> childrenOfReply(DBusMessage* reply) { return refsOf(reply); }
std::optional<std::vector<Ref>> getChildren(const Ref& r) {
  return refsOf(call(childrenRequest(r)).get());
}

Request parentRequest(const Ref& r) { return property(r, kAccessible, "Parent"); }

int getIndexInParent(const Ref& r) {
  const auto n = numberOf(call(plain(r, kAccessible, "GetIndexInParent")).get());
  return n ? static_cast<int>(*n) : -1;
}

std::optional<std::map<std::string, std::string>> getAttributes(const Ref& r) {
  const dbus::Message reply = call(plain(r, kAccessible, "GetAttributes"));
  DBusMessageIter it, entry, kv;
  if (!first(reply.get(), it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  std::map<std::string, std::string> out;
  dbus_message_iter_recurse(&it, &entry);
  while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
    dbus_message_iter_recurse(&entry, &kv);
    const char *k = nullptr, *v = nullptr;
    if (dbus_message_iter_get_arg_type(&kv) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&kv, &k);
      if (dbus_message_iter_next(&kv) && dbus_message_iter_get_arg_type(&kv) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&kv, &v);
    }
    if (k && v) out[utf8::wellFormed(k)] = utf8::wellFormed(v);
    dbus_message_iter_next(&entry);
  }
  return out;
}

Request interfacesRequest(const Ref& r) { return plain(r, kAccessible, "GetInterfaces"); }
std::optional<std::vector<std::string>> interfacesOf(DBusMessage* reply) {
  DBusMessageIter it, item;
  if (!first(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  std::vector<std::string> out;
  dbus_message_iter_recurse(&it, &item);
  while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&item, &s);
    if (s) out.emplace_back(s);
    dbus_message_iter_next(&item);
  }
  return out;
}

Request applicationBusAddressRequest(const Ref& app) {
  return plain(app, "org.a11y.atspi.Application", "GetApplicationBusAddress");
}

Request toolkitRequest(const Ref& app) {
  return property(app, "org.a11y.atspi.Application", "ToolkitName");
}
std::optional<std::string> getToolkitName(const Ref& app) {
  return stringOf(call(toolkitRequest(app)).get());
}

std::optional<std::vector<Ref>> getMatches(const Ref& r, const MatchRule& rule, int count) {
  constexpr dbus_int32_t kMatchAll = 1, kMatchAny = 2, kMatchNone = 3;
  static constexpr dbus_uint32_t kSortCanonical = 1;
  const Request request{
      r, "org.a11y.atspi.Collection", "GetMatches", [&](DBusMessageIter& it) {
        // (aiia{ss}iaiiasib): states, attributes, roles, interfaces, invert
        DBusMessageIter s, a;
        dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &s);
        dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "i", &a);
        appendInt(a, static_cast<dbus_int32_t>(rule.states & 0xffffffff));
        appendInt(a, static_cast<dbus_int32_t>(rule.states >> 32));
        dbus_message_iter_close_container(&s, &a);
        appendInt(s, rule.states ? kMatchAll : kMatchNone);
        dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "{ss}", &a);
        for (const auto& [k, v] : rule.attributes) {
          DBusMessageIter e;
          dbus_message_iter_open_container(&a, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
          appendString(e, k.c_str());
          appendString(e, v.c_str());
          dbus_message_iter_close_container(&a, &e);
        }
        dbus_message_iter_close_container(&s, &a);
        appendInt(s, kMatchNone);
        dbus_int32_t roles[4] = {};
        for (const std::uint32_t role : rule.roles)
          if (role < 128)
            roles[role / 32] = static_cast<dbus_int32_t>(
                static_cast<std::uint32_t>(roles[role / 32]) | (1u << (role % 32)));
        dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "i", &a);
        for (const dbus_int32_t bits : roles)
          appendInt(a, bits);
        dbus_message_iter_close_container(&s, &a);
        appendInt(s, rule.roles.empty() ? kMatchNone : kMatchAny);
        dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "s", &a);
        for (const std::string& i : rule.interfaces)
          appendString(a, i.c_str());
        dbus_message_iter_close_container(&s, &a);
        appendInt(s, rule.interfaces.empty() ? kMatchNone : kMatchAll);
        const dbus_bool_t invert = FALSE;
        dbus_message_iter_append_basic(&s, DBUS_TYPE_BOOLEAN, &invert);
        dbus_message_iter_close_container(&it, &s);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &kSortCanonical);
        appendInt(it, count);
        const dbus_bool_t traverse = TRUE;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &traverse);
      }};
  return refsOf(call(request).get());
}

std::optional<std::pair<int, int>> getSize(const Ref& r) {
  static constexpr dbus_uint32_t kWindowCoordinates = 1;
  const dbus::Message reply =
      call({r, "org.a11y.atspi.Component", "GetExtents", [](DBusMessageIter& it) {
              dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &kWindowCoordinates);
            }});
  DBusMessageIter it, s;
  if (!first(reply.get(), it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRUCT)
    return std::nullopt;
  dbus_message_iter_recurse(&it, &s);
  dbus_int32_t v[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_message_iter_get_basic(&s, &v[i]);
    dbus_message_iter_next(&s);
  }
  return std::pair(static_cast<int>(v[2]), static_cast<int>(v[3]));
}

Request documentAttributeRequest(const Ref& r, const char* name) {
  return {r, "org.a11y.atspi.Document", "GetAttributeValue",
          [name](DBusMessageIter& it) { appendString(it, name); }};
}

int getLinkIndex(const Ref& r, int offset) {
  const auto n =
      numberOf(call(withInts(r, "org.a11y.atspi.Hypertext", "GetLinkIndex", {offset})).get());
  return n ? static_cast<int>(*n) : -1;
}

Ref getLink(const Ref& r, int index) {
  return refOf(call(withInts(r, "org.a11y.atspi.Hypertext", "GetLink", {index})).get());
}

Ref getLinkObject(const Ref& link, int index) {
  return refOf(call(withInts(link, "org.a11y.atspi.Hyperlink", "GetObject", {index})).get());
}

Request nSelectionsRequest(const Ref& r) {
  return plain(r, "org.a11y.atspi.Text", "GetNSelections");
}
int nSelectionsOf(DBusMessage* reply) {
  const auto n = numberOf(reply);
  return n ? static_cast<int>(*n) : -1;
}

Request selectionRequest(const Ref& r, int index) {
  return withInts(r, "org.a11y.atspi.Text", "GetSelection", {index});
}
std::optional<std::pair<int, int>> selectionOf(DBusMessage* reply) {
  dbus_int32_t start = 0, end = 0;
  if (!reply || !dbus_message_get_args(reply, nullptr, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32,
                                       &end, DBUS_TYPE_INVALID))
    return std::nullopt;
  return std::pair(static_cast<int>(start), static_cast<int>(end));
}

std::optional<std::string> getText(const Ref& r, int start, int end) {
  return stringOf(call(withInts(r, "org.a11y.atspi.Text", "GetText", {start, end})).get());
}

std::int32_t busProcessId(const std::string& busName) {
  if (busName.empty()) return 0;
  const dbus::Message r = call({Ref{DBUS_SERVICE_DBUS, DBUS_PATH_DBUS}, DBUS_INTERFACE_DBUS,
                                "GetConnectionUnixProcessID",
                                [&](DBusMessageIter& it) { appendString(it, busName.c_str()); }});
  const auto pid = numberOf(r.get());
  return pid && *pid > 0 && *pid <= 0x7fffffff ? static_cast<std::int32_t>(*pid) : 0;
}

Ref desktop() { return Ref{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}; }

}  // namespace platform::atspi

#include "platform/linux/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>

#include "platform/utf8.h"

namespace x11 {
namespace {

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
  initOnce();
  c.display = XOpenDisplay(nullptr);
  if (!c.display) return false;
  XSetIOErrorExitHandler(c.display, markDead, &c);
  return true;
}

Display* mainDisplay() {
  static Connection c;
  static bool tried = false;
  if (!tried) {
    tried = true;
    open(c);
  }
  return c.usable() ? c.display : nullptr;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, Atom property,
                                                    Atom type) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &n, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<std::vector<unsigned long>> out;
  if (data && actual == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.emplace(items, items + n);
  }
  if (data) XFree(data);
  return out;
}

std::optional<std::string> text(Display* d, Window w, Atom property) {
  XTextProperty tp{};
  if (!XGetTextProperty(d, w, &tp, property) || !tp.value) return std::nullopt;
  std::optional<std::string> out;
  if (tp.format == 8) {
    const std::string raw(reinterpret_cast<const char*>(tp.value), tp.nitems);
    if (tp.encoding == atom(d, "UTF8_STRING") || tp.encoding == XA_STRING) {
      if (tp.encoding == XA_STRING && !utf8::isWellFormed(raw)) {
        std::string latin;  // ISO 8859-1 to UTF-8
        for (unsigned char ch : raw) {
          if (ch < 0x80)
            latin += static_cast<char>(ch);
          else
            latin += static_cast<char>(0xC0 | (ch >> 6)),
                latin += static_cast<char>(0x80 | (ch & 0x3F));
        }
        out = latin;
      } else {
        out = utf8::wellFormed(raw);
      }
    } else {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(d, &tp, &list, &count) >= Success && list && count > 0)
        out = utf8::wellFormed(list[0]);
      if (list) XFreeStringList(list);
    }
  }
  XFree(tp.value);
  return out;
}

std::optional<std::pair<std::string, std::string>> wmClass(Display* d, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return std::nullopt;
  std::pair<std::string, std::string> out{utf8::wellFormed(hint.res_name ? hint.res_name : ""),
                                          utf8::wellFormed(hint.res_class ? hint.res_class : "")};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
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

}  // namespace x11

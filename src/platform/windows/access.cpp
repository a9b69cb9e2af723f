// Accessibility on Windows, answered in the platform's attribute names from the windows
// themselves: the application's foreground (or first) window, the focused control of its thread
// (GetGUIThreadInfo), titles as the system keeps them, and the selection of Edit and RichEdit
// controls through their own messages (edit.cpp); the selection of any other focused element
// through UI Automation (uia.cpp).
//
// Every message sent to another application is bounded by what is left of its snapshot's budget:
// all the messages of one snapshot together get twice the messaging timeout (the first snapshot of
// a process 2 s at least), so a hung application costs a snapshot at most that; once a message
// times out, the application is not asked again in that snapshot. Reading titles, classes,
// styles and the focus sends no message.
#include "platform/windows/access.h"

#include <chrono>
#include <memory>

#include "platform/platform.h"
#include "platform/windows/workspace.h"

struct platform::ElementImpl {
  long refs;
  access::Kind kind;
  HWND window;  // the window or control; null for an application
  DWORD pid;
  std::shared_ptr<access::Session> session;
};

namespace platform {
namespace {

constexpr auto kSnapshotBudget = std::chrono::milliseconds(500);
constexpr auto kFirstContactBudget = std::chrono::milliseconds(2000);

Element wrap(access::Kind kind, HWND w, DWORD pid, const std::shared_ptr<access::Session>& s) {
  return Element(new ElementImpl{1, kind, w, pid, s});
}

DWORD processOf(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid;
}

// The application's window that has the foreground, else its first ordinary one.
HWND focusedWindow(DWORD pid) {
  if (const HWND front = workspace::foreground(); front && processOf(front) == pid) return front;
  struct Walk {
    DWORD pid;
    HWND found;
  } walk{pid, nullptr};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto& walk = *reinterpret_cast<Walk*>(lp);
        if (processOf(w) != walk.pid || !workspace::isOrdinaryWindow(w)) return TRUE;
        walk.found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

// The control with the keyboard focus in the thread of `window`, if it belongs to `pid`.
HWND focusedControl(HWND window, DWORD pid) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (!thread || !GetGUIThreadInfo(thread, &info)) return nullptr;
  const HWND focus = info.hwndFocus ? info.hwndFocus : info.hwndActive;
  return focus && processOf(focus) == pid ? focus : nullptr;
}

}  // namespace

ElementImpl* retainElement(ElementImpl* e) noexcept {
  ++e->refs;
  return e;
}

void releaseElement(ElementImpl* e) noexcept {
  if (--e->refs == 0) delete e;
}

int copyAttributeValue(const Element& element, std::string_view attribute, Value& out,
                       std::size_t) {
  out = Value{};
  const ElementImpl* e = element.get();
  if (!e || e->session->hung) return -1;
  using access::Kind;
  const auto element_ = [&](Kind kind, HWND w) {
    if (!w) return -1;
    out.kind = ValueKind::element;
    out.element = wrap(kind, w, e->pid, e->session);
    return 0;
  };
  const auto text = [&](std::optional<std::string> s) {
    if (!s) return -1;
    out.kind = ValueKind::text;
    out.text = std::move(*s);
    return 0;
  };

  if (e->kind == Kind::application) {
    if (attribute == "AXFocusedWindow") return element_(Kind::window, focusedWindow(e->pid));
    if (attribute == "AXFocusedUIElement") {
      const HWND w = focusedWindow(e->pid);
      const HWND focus = w ? focusedControl(w, e->pid) : nullptr;
      return element_(focus == w ? Kind::window : Kind::control, focus);
    }
    if (attribute == "AXRole") return text("AXApplication");
    return -1;  // an application has no parent, as on macOS
  }
  if (!IsWindow(e->window)) return -1;
  if (attribute == "AXTitle") {
    const std::wstring title = win::windowTitle(e->window);
    return text(title.empty() ? std::nullopt : std::optional(win::narrow(title)));
  }
  if (attribute == "AXSelectedText") {
    if (access::editClass(win::className(e->window)) != access::EditClass::none)
      return e->kind == Kind::control ? text(access::editSelection(e->window, *e->session)) : -1;
    // Any other window: the focused element through UI Automation, asked once a snapshot.
    access::Session& s = *e->session;
    if (!s.uiaAsked) {
      s.uiaAsked = true;
      s.uiaSelection = access::uiaSelection(e->pid, s);
    }
    return text(s.uiaSelection);
  }
  if (attribute == "AXRole") {
    if (e->kind == Kind::window) return text("AXWindow");
    return text(access::editRole(e->window));
  }
  if (attribute == "AXParent") {
    if (e->kind == Kind::window) {
      out.kind = ValueKind::element;
      out.element = wrap(Kind::application, nullptr, e->pid, e->session);
      return 0;
    }
    const HWND parent = GetAncestor(e->window, GA_PARENT);
    if (!parent || parent == GetDesktopWindow()) return -1;
    return element_(GetAncestor(parent, GA_ROOT) == parent ? Kind::window : Kind::control, parent);
  }
  return -1;
}

// No element of this route is a web area: pages are reached through UI Automation only.
WebAreaSearch findWebArea(const Element&, std::int64_t, std::size_t, Element&) {
  return WebAreaSearch::none;
}
bool holdsNoWebArea(const Element&) { return true; }

// Nothing is ever written to another application.
void wakeAccessibilityTree(const Element&) {}

Element createApplicationElement(std::int32_t pid) {
  auto session = std::make_shared<access::Session>();
  session->firstContact = workspace::firstMeeting(static_cast<DWORD>(pid));
  session->deadline =
      session->created + (session->firstContact ? kFirstContactBudget : kSnapshotBudget);
  return wrap(access::Kind::application, nullptr, static_cast<DWORD>(pid), session);
}

// The first snapshot of a process: its first UI Automation read may load UI Automation itself
// (the worker, COM, the client's DLL) and wake the application's provider, as Chromium builds its
// tree for its first client. An Edit control answers at once either way.
bool isFirstContact(const Element& application) { return application.get()->session->firstContact; }

void setMessagingTimeout(const Element& e, float seconds) {
  access::Session& s = *e.get()->session;
  const auto budget = std::chrono::milliseconds(
      static_cast<long long>(std::min(std::max(seconds, 0.001f), 60.0f) * 2000));
  s.deadline =
      s.created +
      (s.firstContact ? std::max<std::chrono::milliseconds>(budget, kFirstContactBudget) : budget);
}

// Reading another application's windows needs no permission on Windows.
bool isProcessTrusted() { return true; }
void promptForTrust() {}

}  // namespace platform

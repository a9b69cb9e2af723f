// The attribute names the core asks for, answered from AT-SPI: "AXFocusedWindow" is the
// application's ACTIVE window, "AXFocusedUIElement" the focused element in it, "AXWebArea" the
// role of a web document, "AXURL" and "AXDocument" a document's DocURL.
#include <string>

#include "platform/linux/atspi/atspi-private.h"
#include "platform/linux/window_sources/window_sources.h"

namespace platform {

using namespace atspi;

int copyAttributeValue(const Element& element, std::string_view attribute, Value& out,
                       std::size_t firstItems) {
  out = Value{};
  const ElementImpl* e = element.get();
  if (!e->acc) return -1;
  // The window and its title may be known from the application's events when it does not answer.
  if (e->session->hung && attribute != "AXFocusedWindow" && attribute != "AXTitle") return -1;
  const auto element_ = [&](AtspiAccessible* acc) {
    if (!acc) return -1;
    out.kind = ValueKind::element;
    out.element = wrap(acc, e->session);
    return 0;
  };
  const auto text = [&](std::optional<std::string> s, ValueKind kind = ValueKind::text) {
    if (!s) return -1;
    out.kind = kind;
    out.text = std::move(*s);
    return 0;
  };

  if (attribute == "AXFocusedWindow") return element_(activeWindow(e));
  if (attribute != "AXTitle" && attribute != "AXDocument") wakePendingTree(e);
  if (attribute == "AXFocusedUIElement") {
    AtspiAccessible* w = activeWindow(e);
    if (!w) return -1;
    const ElementImpl window{1, w, e->session};
    AtspiAccessible* f = focusedIn(&window);
    g_object_unref(w);
    return element_(f);
  }
  if (attribute == "AXTitle") {
    std::string name = ask(e, [&] { return take(atspi_accessible_get_name(e->acc, nullptr)); });
    // The name the window's activation event carried, where the application gives none now: it
    // may be older (a browser names its window before the page's title is known), so it is
    // taken only from an application that does not answer (busy starting, or frozen).
    if (name.empty() && e->acc == e->session->window) name = titleFromEvents(e).value_or("");
    // Qt's window element leaves out what KDE adds to the title bar ("notes.txt " for
    // "notes.txt  — KWrite"): where the title the window system shows for the application's
    // active window (the compositor's, or the X server's) begins with the element's, that one is
    // the title.
    if (!name.empty() && e->acc == e->session->window) {
      std::optional<std::string> shown = window_sources::frontTitle(e->session->pid);
      if (!shown) {
        if (auto x = window_sources::activeXClient(); x && x->pid == e->session->pid)
          shown = std::move(x->title);
      }
      if (shown && shown->size() > name.size() && shown->compare(0, name.size(), name) == 0)
        name = std::move(*shown);
    }
    return text(std::move(name));
  }
  if (attribute == "AXDocument") {
    auto url = documentUrl(e);
    if (url && (url->rfind("chrome:", 0) == 0 || url->rfind("about:", 0) == 0)) return -1;
    return text(std::move(url), ValueKind::url);
  }
  if (attribute == "AXSelectedText") return text(selection(e));
  if (attribute == "AXRole") {
    const AtspiRole role = roleOf(e);
    if (role == ATSPI_ROLE_DOCUMENT_WEB) return text("AXWebArea");
    return text(take(atspi_role_get_name(role)));
  }
  if (attribute == "AXURL") {
    if (roleOf(e) != ATSPI_ROLE_DOCUMENT_WEB) return -1;
    // The page's address, as the address bar shows it, for a selection in one of its frames.
    std::optional<std::string> url;
    if (AtspiAccessible* top = outermostWebArea(e)) {
      const ElementImpl page{1, top, e->session};
      url = documentUrl(&page);
      g_object_unref(top);
    }
    if (!url) url = documentUrl(e);
    // A browser's own pages (Thunderbird's composer is "about:blank?compose").
    if (url && (url->rfind("chrome:", 0) == 0 || url->rfind("about:", 0) == 0)) return -1;
    return text(std::move(url), ValueKind::url);
  }
  // An application has no parent, as on macOS: above it is only the desktop of the registry.
  if (attribute == "AXParent" && e->acc == e->session->application) return -1;
  if (attribute == "AXParent") return element_(parentOf(e));
  if (attribute == "AXChildren") {
    const auto& kids = childrenOf(e, firstItems);
    if (kids.count < 0) return -1;
    out.kind = ValueKind::array;
    for (AtspiAccessible* c : kids.items)
      out.items.push_back(c ? wrap(static_cast<AtspiAccessible*>(g_object_ref(c)), e->session)
                            : Element{});
    return 0;
  }
  return -1;
}

}  // namespace platform

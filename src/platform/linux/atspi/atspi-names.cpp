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
  const auto element_ = [&](Ref acc) {
    if (!acc) return -1;
    out.kind = ValueKind::element;
    out.element = wrap(std::move(acc), e->session);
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
    const Ref w = activeWindow(e);
    if (!w) return -1;
    const ElementImpl window{1, w, e->session};
    Ref focused = focusedIn(&window);
    // What the snapshot asks of it next: its selection, and whether it is a password field or a
    // web page.
    const ElementImpl f{1, focused, e->session};
    prefetch(&f, kWantFocus | kWantStates);
    return element_(std::move(focused));
  }
  if (attribute == "AXTitle") {
    std::string name = nameOf(e).value_or("");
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
    const std::uint32_t role = roleOf(e);
    if (role == kRoleDocumentWeb) return text("AXWebArea");
    return text("AT-SPI role " + std::to_string(role));
  }
  if (attribute == "AXURL") {
    if (roleOf(e) != kRoleDocumentWeb) return -1;
    auto& urls = e->session->pageUrls;
    if (const auto it = urls.find(e->acc); it != urls.end())
      return text(it->second, ValueKind::url);
    // The page's address, as the address bar shows it, for a selection in one of its frames.
    std::optional<std::string> url;
    if (const Ref top = outermostWebArea(e)) {
      const ElementImpl page{1, top, e->session};
      url = documentUrl(&page);
    }
    if (!url) url = documentUrl(e);
    // A browser's own pages (Thunderbird's composer is "about:blank?compose").
    if (url && (url->rfind("chrome:", 0) == 0 || url->rfind("about:", 0) == 0)) url.reset();
    if (!e->session->hung) urls[e->acc] = url;
    return text(std::move(url), ValueKind::url);
  }
  // An application has no parent, as on macOS: above it is only the desktop of the registry.
  if (attribute == "AXParent" && e->acc == e->session->application) return -1;
  if (attribute == "AXParent") {
    // A walk up from the focused element: each level's questions (its selection, its role) and
    // its own parent in one round trip.
    Ref parent = parentOf(e);
    const ElementImpl p{1, parent, e->session};
    prefetch(&p, kWantFocus);
    return element_(std::move(parent));
  }
  if (attribute == "AXChildren") {
    const auto& kids = childrenOf(e, firstItems);
    if (kids.count < 0) return -1;
    out.kind = ValueKind::array;
    for (const Ref& c : kids.items)
      out.items.push_back(c ? wrap(c, e->session) : Element{});
    return 0;
  }
  return -1;
}

}  // namespace platform

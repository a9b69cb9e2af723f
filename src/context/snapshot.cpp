#include "context/snapshot.h"

#include <utf8proc.h>

#include <algorithm>

#include "context/queries.h"

namespace focustap {
namespace {

using Kind = platform::Number::Kind;

// A number of either kind, read as a double, of at least 80 (NaN fails).
bool isDimension(const platform::Number& n) {
  if (n.kind == Kind::integer) return static_cast<double>(n.integer) >= 80.0;
  return n.kind == Kind::real && n.real >= 80.0;
}

// Application element timeout, in seconds (a single-precision float on every platform API).
constexpr float kMessagingTimeout = 0.25f;
// All the accessibility reads of one snapshot together, in seconds: twice the timeout of one;
// for the first snapshot to reach an application, which may answer slowly while it builds its
// tree for its first client, more.
constexpr double kSnapshotBudget = 2.0 * kMessagingTimeout;
constexpr double kFirstContactBudget = 2.0;

}  // namespace

std::optional<std::int64_t> chooseWindow(const std::vector<platform::WindowEntry>& list,
                                         std::int32_t pid) {
  for (const auto& w : list) {
    if (w.ownerPid.kind != Kind::integer || w.ownerPid.integer != pid) continue;
    if (w.layer.kind != Kind::integer || w.layer.integer != 0) continue;
    if (w.bounds != platform::WindowEntry::BoundsKind::dictionary) continue;
    if (!isDimension(w.width) || !isDimension(w.height)) continue;
    if (w.number.kind != Kind::integer) continue;
    return w.number.integer;
  }
  return std::nullopt;
}

std::string firstClusters(std::string text, std::size_t clusters, std::size_t codePoints) {
  // Every cluster and every code point takes at least one byte, so a short text cannot be too long.
  if (text.size() <= std::min(clusters, codePoints)) return text;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto n = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t pos = 0;
  utf8proc_ssize_t boundary = 0;  // where the cluster being read began
  utf8proc_int32_t prev = -1;
  utf8proc_int32_t state = 0;
  std::size_t seen = 0, points = 0;
  while (pos < n) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t len = utf8proc_iterate(p + pos, n - pos, &cp);
    if (len <= 0) break;  // texts here are well-formed; stop rather than loop on a bad byte
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state)) {
      if (seen == clusters) {
        text.resize(static_cast<std::size_t>(pos));
        return text;
      }
      ++seen;
      boundary = pos;
    }
    if (points == codePoints) {
      text.resize(static_cast<std::size_t>(boundary > 0 ? boundary : pos));
      return text;
    }
    ++points;
    prev = cp;
    pos += len;
  }
  return text;
}

JsonObject front() {
  JsonObject o = JsonObject::object();
  o["ax"] = platform::isProcessTrusted();

  const auto app = platform::frontmostApplication();
  if (!app) return o;
  o["app"] = app->name.value_or("");
  o["bundle"] = app->bundle.value_or("");
  const std::optional<std::int32_t> pid =
      app->pid && *app->pid > 0 ? app->pid : std::optional<std::int32_t>{};
  if (pid) o["pid"] = *pid;

  if (const auto list = pid ? platform::windowList(*pid) : std::nullopt) {
    if (const auto number = chooseWindow(*list, *pid)) o["window"] = *number;
  }

  if (!pid) {
    if (app->window) o["window"] = *app->window;
    if (app->title) o["title"] = *app->title;
    return o;
  }

  // Asked again: the permission can change while the snapshot runs, and only this answer
  // decides whether any element is touched.
  if (!platform::isProcessTrusted()) return o;

  const double started = platform::now();
  const Element application = platform::createApplicationElement(*pid);
  const CallDeadline deadline(
      started + (platform::isFirstContact(application) ? kFirstContactBudget : kSnapshotBudget));
  platform::setMessagingTimeout(application, kMessagingTimeout);
  platform::wakeAccessibilityTree(application);

  // Held to the end: the web-content fall-back searches below it.
  const Element window = axElement(application, "AXFocusedWindow");
  if (window) {
    if (auto title = axString(window, "AXTitle")) o["title"] = std::move(*title);
    if (auto document = axString(window, "AXDocument")) o["document"] = std::move(*document);
  }

  // Asked of the application, not of the window: a focused element can sit outside it (a sheet,
  // a popover).
  if (const Element focused = axElement(application, "AXFocusedUIElement")) {
    if (auto text = selectedText(focused))
      o["selection"] = firstClusters(std::move(*text), kSelectionClusters);
    if (auto url = pageURL(focused)) o["url"] = std::move(*url);
  }

  if (!o.contains("url") && window) {
    if (const Element area = webArea(window)) {
      if (auto url = axString(area, "AXURL")) o["url"] = std::move(*url);
      if (!o.contains("selection")) {
        if (auto text = axString(area, "AXSelectedText"))
          o["selection"] = firstClusters(std::move(*text), kSelectionClusters);
      }
    }
  }
  return o;
}

}  // namespace focustap

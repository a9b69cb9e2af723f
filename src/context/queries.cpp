/*
 * Reads attributes of another application's elements and searches its tree in both directions. The
 * helpers here read through axValue, which folds a passed deadline, a failed copy and an empty
 * value into nullopt, so callers handle one kind of absence. selectedText and pageURL climb by
 * AXParent under a step count, which also ends a cycle of parents; webArea searches downwards.
 */
#include "context/queries.h"

namespace focustap {
namespace {

double callDeadline = 0;  // 0: none; main thread only

bool pastDeadline() { return callDeadline > 0 && platform::now() >= callDeadline; }

bool isWebArea(const Element& e) {
  // The role is read once, never as a URL.
  const auto role = axValue(e, "AXRole");
  return role && role->kind == platform::ValueKind::text && role->text == "AXWebArea";
}

// One budget is shared by reference through the whole recursion and charged before the role is
// read, so elements that fail to answer count too. An element at depth 10 is still tested, but as
// 10 > 9 its children are not read.
Element searchWebArea(const Element& e, std::int64_t depth, int& budget) {
  if (budget <= 0 || pastDeadline()) return {};
  --budget;
  if (isWebArea(e)) return e;
  if (depth > kWebAreaMaxDepth) return {};
  auto children = axValue(e, "AXChildren", kWebAreaChildren);
  if (!children || children->kind != platform::ValueKind::array) return {};
  // Holds the fan-out to 24 even if the platform returns more items than were asked for.
  const std::size_t n = std::min(children->items.size(), kWebAreaChildren);
  for (std::size_t i = 0; i < n && budget > 0; ++i) {
    const Element& child = children->items[i];
    if (!child) continue;  // an entry that is not an element is no match and no subtree
    if (Element found = searchWebArea(child, depth + 1, budget)) return found;
  }
  return {};
}

}  // namespace

CallDeadline::CallDeadline(double deadline) noexcept { callDeadline = deadline; }
// Clears the limit rather than restoring an earlier one, so a nested instance would end the outer
// one's limit too.
CallDeadline::~CallDeadline() { callDeadline = 0; }

std::optional<platform::Value> axValue(const Element& e, std::string_view attribute,
                                       std::size_t firstItems) {
  if (pastDeadline()) return std::nullopt;
  platform::Value v;
  if (platform::copyAttributeValue(e, attribute, v, firstItems) != 0) return std::nullopt;
  if (v.kind == platform::ValueKind::none) return std::nullopt;
  return v;
}

std::optional<std::string> axString(const Element& e, std::string_view attribute) {
  if (auto v = axValue(e, attribute); v && v->kind == platform::ValueKind::text && !v->text.empty())
    return std::move(v->text);
  if (auto v = axValue(e, attribute); v && v->kind == platform::ValueKind::url)
    return std::move(v->text);
  return std::nullopt;
}

Element axElement(const Element& e, std::string_view attribute) {
  auto v = axValue(e, attribute);
  if (!v || v->kind != platform::ValueKind::element) return {};
  return std::move(v->element);
}

std::optional<std::string> selectedText(const Element& start) {
  Element current = start;
  for (int i = 0; i < kSelectionClimb; ++i) {
    if (!current) return std::nullopt;
    if (auto text = axString(current, "AXSelectedText")) return text;
    current = axElement(current, "AXParent");
  }
  return std::nullopt;
}

std::optional<std::string> pageURL(const Element& start) {
  if (start && platform::holdsNoWebArea(start)) return std::nullopt;
  Element current = start;
  for (int i = 0; i < kUrlClimb; ++i) {
    if (!current) return std::nullopt;
    if (isWebArea(current)) {
      if (auto url = axString(current, "AXURL")) return url;
    }
    current = axElement(current, "AXParent");
  }
  return std::nullopt;
}

Element webArea(const Element& e, std::int64_t depth) {
  if (platform::holdsNoWebArea(e)) return {};
  Element found;
  // The platform gets the levels left: 7 for a start at depth 2. Its found and none are final;
  // only cannotTell leads to the walk below.
  switch (platform::findWebArea(e, kWebAreaMaxDepth - depth, kWebAreaChildren, found)) {
  case platform::WebAreaSearch::found:
    return found;
  case platform::WebAreaSearch::none:
    return {};
  case platform::WebAreaSearch::cannotTell:
    break;
  }
  int budget = kWebAreaVisits;
  return searchWebArea(e, depth, budget);
}

}  // namespace focustap

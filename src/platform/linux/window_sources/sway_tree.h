// The views (windows) in sway's answer to GET_TREE, read without building the tree: one pass over
// the text that keeps only the fields a window source uses. A pure function of the text, so that
// any text a peer may send can be fed to it (fuzz/sway_tree_fuzz.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sway_tree {

// Longest answer read: a real tree is a few kilobytes per window.
inline constexpr std::size_t kMaxReply = std::size_t{4} << 20;
// Deepest nesting of arrays and objects followed; what lies deeper is skipped. Each container of
// the tree is two levels (the node and its "nodes" list); a real tree is about twenty deep.
inline constexpr int kMaxDepth = 256;
// Most nodes kept at once (views, and nodes with views below them); later ones are skipped. Some
// hundred bytes each: a reply made of tiny views cannot hold the helper's memory.
inline constexpr std::size_t kMaxViews = 4096;

// A node with a whole-number "pid". A field of the wrong type reads as missing.
struct View {
  std::optional<std::int32_t> pid;  // missing when not a process id (not 1 to 2^31-1)
  bool focused = false, visible = false;
  std::string appId;      // well-formed UTF-8, as the strings below
  bool xwayland = false;  // has "window_properties": an X client's, named by its WM_CLASS
  std::string instance, cls;
  std::string title;  // its "name"
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> width, height;  // of "rect"
};

// The views of the tree, in the tree's order (a node before the nodes below it); nothing when the
// text is longer than kMaxReply or not one JSON object.
std::optional<std::vector<View>> parse(std::string_view reply);

}  // namespace platform::sway_tree

#include "platform/linux/window_sources/sway_tree.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace platform::sway_tree {
namespace {

using nlohmann::json;

// What a container being read is, as far as the views go.
enum class Role : unsigned char {
  other,       // nothing of interest below
  node,        // a node of the tree: the root, or an element of a node's child list
  childList,   // a node's "nodes" or "floating_nodes"
  rect,        // a node's "rect"
  properties,  // a node's "window_properties"
};

struct Frame {
  Role role;
  std::size_t node;  // the index in `Reader::nodes` of the node this container is or belongs to
  std::string key;   // objects: the key whose value comes next
};

struct Node {
  bool hasPid = false;
  View view;
};

// The reader's handlers; each returns whether to go on.
struct Reader {
  std::vector<Frame> stack;
  std::vector<Node> nodes;  // every node with a field of interest, by when it began
  int skipped = 0;          // levels entered below kMaxDepth, not followed

  // The field the next value is for: the container it is in, its role, and its key.
  Frame* at() { return stack.empty() ? nullptr : &stack.back(); }

  View* viewOf(const Frame& f) { return &nodes[f.node].view; }

  // A whole number; one past what an int64 holds comes as -1.
  bool integer(std::int64_t v) {
    Frame* f = at();
    if (skipped || !f) return true;
    if (f->role == Role::node) {
      if (f->key == "pid") {
        nodes[f->node].hasPid = true;
        viewOf(*f)->pid =
            v > 0 && v <= 0x7fffffff ? std::optional(static_cast<std::int32_t>(v)) : std::nullopt;
      } else if (f->key == "id") {
        viewOf(*f)->id = v;
      }
    } else if (f->role == Role::rect) {
      if (f->key == "width" && v >= 0) viewOf(*f)->width = v;
      if (f->key == "height" && v >= 0) viewOf(*f)->height = v;
    }
    return true;
  }

  // Any other value: a field expected to hold something else reads as missing.
  bool null() { return true; }
  bool boolean(bool v) {
    Frame* f = at();
    if (!skipped && f && f->role == Role::node) {
      if (f->key == "focused") viewOf(*f)->focused = v;
      if (f->key == "visible") viewOf(*f)->visible = v;
    }
    return true;
  }
  bool number_integer(json::number_integer_t v) { return integer(v); }
  bool number_unsigned(json::number_unsigned_t v) {
    return integer(v > 0x7fffffffffffffffULL ? -1 : static_cast<std::int64_t>(v));
  }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool string(json::string_t& s) {
    Frame* f = at();
    if (skipped || !f) return true;
    if (f->role == Role::node && f->key == "app_id") viewOf(*f)->appId = s;
    if (f->role == Role::node && f->key == "name") viewOf(*f)->title = s;
    if (f->role == Role::properties) {
      if (f->key == "instance") viewOf(*f)->instance = s;
      if (f->key == "class") viewOf(*f)->cls = s;
    }
    return true;
  }
  bool key(json::string_t& k) {
    if (!skipped && !stack.empty()) stack.back().key = std::move(k);
    return true;
  }

  bool start(bool object) {
    if (skipped || stack.size() >= static_cast<std::size_t>(kMaxDepth)) {
      ++skipped;
      return true;
    }
    const Frame* parent = at();
    Role role = Role::other;
    std::size_t node = parent ? parent->node : 0;
    if (!parent) {
      role = object ? Role::node : Role::other;
    } else if (parent->role == Role::childList) {
      role = object ? Role::node : Role::other;
    } else if (parent->role == Role::node) {
      const std::string& k = parent->key;
      if (!object && (k == "nodes" || k == "floating_nodes")) role = Role::childList;
      if (object && k == "rect") role = Role::rect;
      if (object && k == "window_properties") {
        role = Role::properties;
        viewOf(*parent)->xwayland = true;
      }
    }
    if (role == Role::node && nodes.size() >= kMaxViews) role = Role::other;
    if (role == Role::node) {
      node = nodes.size();
      nodes.emplace_back();
    }
    stack.push_back(Frame{role, node, {}});
    return true;
  }

  bool end() {
    if (skipped) {
      --skipped;
      return true;
    }
    const Frame f = std::move(stack.back());
    stack.pop_back();
    // A node that is no view leaves nothing behind: the list holds views and open nodes only.
    if (f.role == Role::node && !nodes[f.node].hasPid && f.node + 1 == nodes.size())
      nodes.pop_back();
    return true;
  }

  bool start_object(std::size_t) { return start(true); }
  bool end_object() { return end(); }
  bool start_array(std::size_t) { return start(false); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

}  // namespace

std::optional<std::vector<View>> parse(std::string_view reply) {
  if (reply.size() > kMaxReply) return std::nullopt;
  const auto first = reply.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || reply[first] != '{') return std::nullopt;
  Reader r;
  try {
    if (!json::sax_parse(reply.begin(), reply.end(), &r)) return std::nullopt;
  } catch (...) {  // out of memory
    return std::nullopt;
  }
  std::vector<View> views;
  for (Node& n : r.nodes)
    if (n.hasPid) views.push_back(std::move(n.view));
  return views;
}

}  // namespace platform::sway_tree

// Any answer a peer on sway's IPC socket may send, through the tree reader: it must never crash,
// recurse without bound or keep more than its caps allow, and what it gives must be well-formed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/window_sources/sway_tree.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto views = platform::sway_tree::parse(text);
  if (!views) return 0;
  if (views->size() > platform::sway_tree::kMaxViews) std::abort();
  for (const auto& v : *views) {
    if (v.pid && *v.pid <= 0) std::abort();
    if ((v.width && *v.width < 0) || (v.height && *v.height < 0)) std::abort();
    for (const auto* s : {&v.appId, &v.instance, &v.cls})
      if (!utf8::isWellFormed(*s)) std::abort();
  }
  return 0;
}

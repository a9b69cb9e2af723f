// Desktop entries (.desktop files): how a window's WM_CLASS or GApplication id becomes an
// application's id and name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::desktop_entry {

struct Entry {
  std::string id;    // file name without ".desktop"
  std::string name;  // Name= of the [Desktop Entry] group
  std::string startupWmClass;
};

// The [Desktop Entry] group of a file's text; nothing when it has no Name.
std::optional<Entry> parse(std::string id, std::string_view text);

// The entry for a window: the one whose id is the GApplication id; else the one whose
// StartupWMClass is the WM_CLASS class or instance; else the one whose id, or the last dotted
// part of it, equals the class or instance ignoring case.
std::optional<Entry> find(const std::string& gtkApplicationId, const std::string& instance,
                          const std::string& wmClass);

}  // namespace platform::desktop_entry

#include "platform/linux/window_sources/desktop_entry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/utf8.h"

namespace platform::desktop_entry {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<std::string> directories() {
  std::vector<std::string> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  const char* user = std::getenv("HOME");
  if (home && *home)
    dirs.push_back(std::string(home) + "/applications");
  else if (user && *user)
    dirs.push_back(std::string(user) + "/.local/share/applications");
  const char* data = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(data && *data ? data : "/usr/local/share:/usr/share");
  for (std::string d; std::getline(list, d, ':');)
    if (!d.empty()) dirs.push_back(d + "/applications");
  return dirs;
}

// Every entry, read once and again only when a directory changes.
const std::vector<Entry>& entries() {
  static std::vector<Entry> all;
  static std::vector<std::pair<std::string, long long>> seen;  // directory, mtime
  std::vector<std::pair<std::string, long long>> now;
  for (const auto& d : directories()) {
    struct stat st {};
    now.emplace_back(d, ::stat(d.c_str(), &st) == 0
                            ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec
                            : -1);
  }
  if (now == seen) return all;
  seen = now;
  all.clear();
  std::error_code ec;
  for (const auto& [dir, mtime] : now) {
    if (mtime < 0) continue;
    for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
      const auto& p = f.path();
      if (p.extension() != ".desktop") continue;
      std::ifstream in(p);
      std::stringstream text;
      text << in.rdbuf();
      const std::string id = p.stem().string();
      if (std::none_of(all.begin(), all.end(), [&](const Entry& e) { return e.id == id; }))
        if (auto e = parse(id, text.str())) all.push_back(std::move(*e));
    }
  }
  return all;
}

}  // namespace

std::optional<Entry> parse(std::string id, std::string_view text) {
  Entry e{std::move(id), {}, {}};
  bool inGroup = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ')
      key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
    if (key == "Name")
      e.name = utf8::wellFormed(value);
    else if (key == "StartupWMClass")
      e.startupWmClass = std::string(value);
  }
  if (e.name.empty()) return std::nullopt;
  return e;
}

std::optional<Entry> find(const std::string& gtkApplicationId, const std::string& instance,
                          const std::string& wmClass) {
  const auto& all = entries();
  if (!gtkApplicationId.empty())
    for (const auto& e : all)
      if (e.id == gtkApplicationId) return e;
  for (const auto& e : all)
    if (!e.startupWmClass.empty() && (e.startupWmClass == wmClass || e.startupWmClass == instance))
      return e;
  const std::string a = lower(instance), b = lower(wmClass);
  for (const auto& e : all) {
    const std::string id = lower(e.id);
    const std::string tail = id.substr(id.rfind('.') + 1);
    for (const auto& k : {a, b})
      if (!k.empty() && (id == k || tail == k)) return e;
  }
  return std::nullopt;
}

}  // namespace platform::desktop_entry

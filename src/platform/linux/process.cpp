#include "platform/linux/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::process {
namespace {

std::string procPath(std::int32_t pid, const char* what) {
  return "/proc/" + std::to_string(pid) + "/" + what;
}

std::FILE* openProc(std::int32_t pid, const char* what) {
  return std::fopen(procPath(pid, what).c_str(), "re");
}

}  // namespace

unsigned long long startTimeFromStat(std::string_view line) {
  // The command name may hold spaces and parentheses: it ends at the last ')'.
  const std::size_t name = line.rfind(')');
  if (name == std::string_view::npos) return 0;
  // Fields after the name: state is the 3rd field of the line, start time the 22nd.
  std::size_t p = name + 1;
  for (int field = 2; field < 22; ++field) {
    p = line.find(' ', p);
    if (p == std::string_view::npos) return 0;
    ++p;
  }
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(line.data() + p, line.data() + line.size(), value);
  return error == std::errc() && end != line.data() + p ? value : 0;
}

unsigned long long startTime(std::int32_t pid) {
  std::FILE* f = openProc(pid, "stat");
  if (!f) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return startTimeFromStat(std::string_view(buf, n));
}

std::optional<bool> maps(std::int32_t pid, std::initializer_list<const char*> names) {
  const int fd = ::open(procPath(pid, "maps").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Read whole, in large pieces: the kernel writes the map afresh for each read, and stdio would
  // read it a kilobyte at a time (the file's block size), some seventy reads for a GTK process.
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (text.empty()) return std::nullopt;
  for (const char* name : names)
    if (text.find(name) != std::string::npos) return true;
  return false;
}

bool startedWith(std::int32_t pid, std::string_view entry) {
  std::FILE* f = openProc(pid, "environ");
  if (!f) return false;
  // Entries end in a NUL each; each is kept only up to one byte longer than the one sought.
  std::string current;
  bool found = false;
  for (int c; !found && (c = std::getc(f)) != EOF;) {
    if (c != '\0') {
      if (current.size() <= entry.size()) current.push_back(static_cast<char>(c));
      continue;
    }
    found = current == entry;
    current.clear();
  }
  std::fclose(f);
  return found || current == entry;
}

}  // namespace platform::process

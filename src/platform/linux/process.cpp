#include "platform/linux/process.h"

#include <fcntl.h>
#include <unistd.h>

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

// Field `n` of /proc/PID/stat (1: the pid), as a number; 0 if there is no such process.
unsigned long long statField(std::int32_t pid, int n) {
  std::FILE* f = openProc(pid, "stat");
  if (!f) return 0;
  char buf[1024];
  const std::size_t read = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[read] = '\0';
  const char* p = std::strrchr(buf, ')');  // the command name may hold spaces and parentheses
  if (!p) return 0;
  // Fields after the name: state is the 3rd field of the line.
  for (int field = 2; field < n && p; ++field)
    p = std::strchr(p + 1, ' ');
  return p ? std::strtoull(p + 1, nullptr, 10) : 0;
}

}  // namespace

unsigned long long startTime(std::int32_t pid) { return statField(pid, 22); }

std::int32_t parentOf(std::int32_t pid) {
  const unsigned long long parent = statField(pid, 4);
  return parent <= 0x7fffffff ? static_cast<std::int32_t>(parent) : 0;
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

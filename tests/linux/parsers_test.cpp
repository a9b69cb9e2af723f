// The Linux backend's readers of what other programs write: /proc/<pid>/stat, desktop entries and
// the address of an application's own accessibility socket.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/atspi/atspi-private.h"
#include "platform/linux/process.h"
#include "platform/linux/window_sources/desktop_entry.h"

namespace {

namespace fs = std::filesystem;
using platform::process::startTimeFromStat;

// A stat line whose fields after the command name are numbered as proc(5) numbers them, the start
// time (22) being 7777.
std::string statLine(const std::string& pid, const std::string& name) {
  std::string line = pid + " (" + name + ") S";
  for (int field = 4; field <= 52; ++field)
    line += " " + std::to_string(field == 22 ? 7777 : field);
  return line + "\n";
}

TEST(ApplicationSocket, OnlyAUnixSocketIsConnectedTo) {
  struct Case {
    const char* address;
    bool taken;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/at-spi2-AB12CD/socket", true},
      {"unix:path=/tmp/at-spi2-socket-4242", true},
      {"unix:abstract=/tmp/dbus-XYZ", true},
      {"", false},
      {"tcp:host=127.0.0.1,port=4242", false},
      {"unixexec:path=/bin/sh,argv1=-c", false},
      {"launchd:env=DBUS_LAUNCHD_SESSION_BUS_SOCKET", false},
      {"autolaunch:", false},
      {"unix:tmpdir=/tmp", false},  // a listening address, not a socket to reach
      {"unix:path=/tmp/a;tcp:host=10.0.0.1,port=1", false},
      {"unix:path=/tmp/a,guid=0123", false},
      {"unix:", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::atspi::acceptableAddress(c.address), c.taken) << c.address;
}

TEST(ProcStat, StartTimeWhateverTheCommandName) {
  const char* names[] = {
      "bash", "a b",        "x) 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20", ") (", "((",
      "",     "Web Content"};
  for (const char* name : names)
    EXPECT_EQ(startTimeFromStat(statLine("4242", name)), 7777u) << name;
  EXPECT_EQ(startTimeFromStat(""), 0u);
  EXPECT_EQ(startTimeFromStat("4242 (bash S 1 2 3"), 0u);  // no end to the name
  const std::string line = statLine("1", "cut");
  EXPECT_EQ(startTimeFromStat(line.substr(0, line.find(" 7777"))), 0u);  // cut before the field
}

TEST(ProcStat, ARealProcessNamedToMisleadAParser) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "x) R 1 2 3 4 5", 0, 0, 0);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const unsigned long long self = platform::process::startTime(getpid()),
                           other = platform::process::startTime(child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_GT(self, 0u);
  EXPECT_GE(other, self);                              // started after this process
  EXPECT_EQ(platform::process::startTime(child), 0u);  // gone
}

// Desktop entries in folders of the test's own, as $XDG_DATA_HOME and $XDG_DATA_DIRS name them.
class DesktopLookup : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("focustap-entries-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "home" / "applications");
    fs::create_directories(root / "system" / "applications");
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }

  void entry(const char* where, const std::string& id, const std::string& body) {
    std::ofstream(root / where / "applications" / (id + ".desktop")) << body;
  }

  static std::string find(const std::string& gtkId, const std::string& instance,
                          const std::string& cls) {
    const auto e = platform::desktop_entry::find(gtkId, instance, cls);
    return e ? e->id + "=" + e->name : "none";
  }

  fs::path root;
};

TEST_F(DesktopLookup, ByApplicationIdThenWmClassThenIdIgnoringCase) {
  entry("system", "org.gnome.TextEditor", "[Desktop Entry]\nName=Text Editor\n");
  entry("system", "org.mozilla.firefox", "[Desktop Entry]\nName=Firefox\n");
  entry("system", "debian-xterm", "[Desktop Entry]\nName=XTerm\nStartupWMClass=XTerm\n");
  entry("system", "libreoffice-writer",
        "[Desktop Entry]\nName=Writer\nStartupWMClass=libreoffice-writer\n");
  entry("system", "nameless", "[Desktop Entry]\nExec=nameless\n");
  entry("system", "grouped", "[Desktop Action x]\nName=Not the entry's\n");
  struct Case {
    const char *gtkId, *instance, *cls, *found;
  };
  const Case cases[] = {
      {"org.gnome.TextEditor", "gnome-text-editor", "Gnome-text-editor",
       "org.gnome.TextEditor=Text Editor"},
      {"", "xterm", "XTerm", "debian-xterm=XTerm"},                        // StartupWMClass, class
      {"", "libreoffice-writer", "Soffice", "libreoffice-writer=Writer"},  // ... or instance
      {"", "Navigator", "firefox", "org.mozilla.firefox=Firefox"},         // last dotted part
      {"", "", "ORG.MOZILLA.FIREFOX", "org.mozilla.firefox=Firefox"},      // whole id, any case
      {"org.example.Absent", "", "", "none"},
      {"", "nameless", "Nameless", "none"},  // no Name: no entry
      {"", "grouped", "grouped", "none"},
      {"", "", "", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find(c.gtkId, c.instance, c.cls), c.found)
        << c.gtkId << "|" << c.instance << "|" << c.cls;
}

TEST_F(DesktopLookup, TheUsersOwnEntryFirstAndNewEntriesSeen) {
  entry("system", "org.example.App", "[Desktop Entry]\nName=System\n");
  entry("home", "org.example.App", "[Desktop Entry]\nName=Mine\n");
  EXPECT_EQ(find("org.example.App", "", ""), "org.example.App=Mine");
  EXPECT_EQ(find("org.example.Later", "", ""), "none");
  entry("system", "org.example.Later", "[Desktop Entry]\nName=Later\n");
  EXPECT_EQ(find("org.example.Later", "", ""), "org.example.Later=Later");
}

}  // namespace

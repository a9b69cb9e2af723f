// Input from the keyboard and pointer devices themselves (/dev/input/event*), for Wayland
// sessions, where no client sees another client's keys. Read through libevdev, never grabbed:
// every other program sees every event as before, and nothing read here leaves this file but the
// modifier flags and the times of presses. Opening the devices takes the group that owns them
// (input) or root: a user grants that knowingly, and --check says when it is missing.
//
// One thread waits in epoll on the devices and on an inotify watch of their folder, so devices
// that come and go are followed, and one that fails is closed without stopping the others; and on
// logind's signals, so that keys typed while the session is locked or in the background (a
// password, another user's session) never make a tap.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libevdev/libevdev.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/dl/dl.h"
#include "platform/linux/input_sources/input_sources.h"
#include "platform/linux/input_sources/logind.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Either side sets the flag, as on a Mac.
std::uint64_t flagOf(unsigned code) {
  switch (code) {
  case KEY_LEFTSHIFT:
  case KEY_RIGHTSHIFT:
    return kShiftFlag;
  case KEY_LEFTCTRL:
  case KEY_RIGHTCTRL:
    return kControlFlag;
  case KEY_LEFTALT:
  case KEY_RIGHTALT:
    return kOptionFlag;
  case KEY_LEFTMETA:
  case KEY_RIGHTMETA:
    return kCommandFlag;
  default:
    return 0;
  }
}

constexpr unsigned kModifiers[] = {KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL, KEY_RIGHTCTRL,
                                   KEY_LEFTALT,   KEY_RIGHTALT,   KEY_LEFTMETA, KEY_RIGHTMETA};

struct Device {
  int fd = -1;
  libevdev* dev = nullptr;
  std::uint64_t flags = 0;  // of the modifiers held on this device
};

std::atomic<bool> tookOver{false};
std::string takeoverReport;  // written before the reader's thread starts

struct Reader {
  std::string dir;
  int epoll = -1, notify = -1;
  std::map<std::string, Device> devices;  // by file name
  std::map<int, std::string> byFd;
  std::vector<std::string> denied;  // files that could not be opened for want of permission
  int deniedErrno = 0;
  logind::Session session;
  // Started while another source is in use, for want of a device that could be opened: the first
  // that can takes over.
  bool standby = false;

  std::uint64_t flags() const {
    std::uint64_t f = 0;
    for (const auto& [name, d] : devices)
      f |= d.flags;
    return f;
  }

  // Opens one device; keeps it when it is a keyboard or a pointer with buttons.
  void open(const std::string& name) {
    if (name.rfind("event", 0) != 0 || devices.count(name)) return;
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EACCES || errno == EPERM) {
        if (std::find(denied.begin(), denied.end(), name) == denied.end()) denied.push_back(name);
        deniedErrno = errno;
      }
      return;
    }
    denied.erase(std::remove(denied.begin(), denied.end(), name), denied.end());
    libevdev* dev = nullptr;
    if (libevdev_new_from_fd(fd, &dev) < 0) {
      ::close(fd);
      return;
    }
    const bool keyboard = libevdev_has_event_code(dev, EV_KEY, KEY_A) ||
                          libevdev_has_event_code(dev, EV_KEY, KEY_LEFTMETA);
    const bool pointer = libevdev_has_event_code(dev, EV_KEY, BTN_LEFT);
    if (!keyboard && !pointer) {  // a power button, a lid switch, a sensor
      libevdev_free(dev);
      ::close(fd);
      return;
    }
    Device d{fd, dev, 0};
    // Keys already down count as the starting state, never as presses.
    for (unsigned code : kModifiers)
      if (libevdev_get_event_value(dev, EV_KEY, code) == 1) d.flags |= flagOf(code);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll >= 0) epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    devices[name] = d;
    byFd[fd] = name;
    if (!standby) {
      input_sources::settleFlags(flags());
      return;
    }
    // The first device a fallback's understudy could open: from now on the devices tell.
    standby = false;
    tookOver.store(true, std::memory_order_release);
    input_sources::publishFlags(flags());
  }

  void close(const std::string& name) {
    const auto it = devices.find(name);
    if (it == devices.end()) return;
    if (epoll >= 0) epoll_ctl(epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    byFd.erase(it->second.fd);
    libevdev_free(it->second.dev);
    ::close(it->second.fd);
    devices.erase(it);
    input_sources::publishFlags(flags());  // whatever it held is held no more
  }

  void scan() {
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d))
        open(e->d_name);
      closedir(d);
    }
  }

  void handle(Device& d, const input_event& ev, bool resync) {
    if (ev.type != EV_KEY || ev.value == 2) return;  // repeats are no presses
    const bool taps = logind::allowsTaps(session);
    if (const std::uint64_t f = flagOf(ev.code)) {
      d.flags = ev.value ? d.flags | f : d.flags & ~f;
      if (taps) input_sources::publishFlags(flags());
      return;
    }
    if (ev.value != 1 || resync || !taps) return;
    switch (ev.code) {
    case KEY_CAPSLOCK:
    case KEY_NUMLOCK:
    case KEY_SCROLLLOCK:
      return;  // locks, modifier keys to the X server too
    case BTN_LEFT:
      return input_sources::stamp(input_sources::Press::left);
    case BTN_RIGHT:
      return input_sources::stamp(input_sources::Press::right);
    case BTN_MIDDLE:
    case BTN_SIDE:
    case BTN_EXTRA:
    case BTN_FORWARD:
    case BTN_BACK:
    case BTN_TASK:
      return input_sources::stamp(input_sources::Press::other);
    default:
      // Joystick, tablet and touch "buttons" (a finger down) are no key presses.
      if (ev.code >= BTN_MISC && ev.code < KEY_OK) return;
      return input_sources::stamp(input_sources::Press::key);
    }
  }

  void read(const std::string& name) {
    Device& d = devices[name];
    input_event ev;
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
      const int rc = libevdev_next_event(d.dev, flag, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // Events were dropped: libevdev replays the state changes, which are no presses.
        flag = LIBEVDEV_READ_FLAG_SYNC;
        handle(d, ev, true);
      } else if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
        handle(d, ev, flag == LIBEVDEV_READ_FLAG_SYNC);
      } else if (rc == -EAGAIN && flag == LIBEVDEV_READ_FLAG_SYNC) {
        flag = LIBEVDEV_READ_FLAG_NORMAL;
      } else {
        if (rc != -EAGAIN) close(name);  // unplugged, or failing: the others go on
        return;
      }
    }
  }

  void run() {
    epoll_event events[16];
    for (;;) {
      const int n = epoll_wait(epoll, events, 16, -1);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == notify) {
          readNotifications();
        } else if (events[i].data.fd == logind::descriptor(session)) {
          const bool before = logind::allowsTaps(session);
          logind::update(session);
          if (logind::allowsTaps(session) == before || standby) continue;
          // Locked: whatever is held is let go. Unlocked: what is held then is no press.
          if (before)
            input_sources::publishFlags(0);
          else
            input_sources::settleFlags(flags());
        } else if (const auto it = byFd.find(events[i].data.fd); it != byFd.end()) {
          read(std::string(it->second));
        }
      }
    }
  }

  void readNotifications() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(notify, buf, sizeof buf);
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const std::string name = e->len ? e->name : "";
        if (e->mask & (IN_DELETE | IN_MOVED_FROM))
          close(name);
        else if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB))
          open(name);  // new, or its permissions changed (udev sets them just after)
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
};

std::string groupOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "input";
  const group* g = getgrgid(st.st_gid);
  return g ? g->gr_name : std::to_string(st.st_gid);
}

}  // namespace

bool input_sources::startEvdev(const std::string& dir, std::string& report) {
  if (const std::string why = dl::whyNot({dl::Lib::evdev}); !why.empty()) {
    report = "none: " + why;
    return false;
  }
  static Reader r;
  r.dir = dir;
  r.epoll = epoll_create1(EPOLL_CLOEXEC);
  r.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const bool watched = r.notify >= 0 && inotify_add_watch(r.notify, dir.c_str(),
                                                          IN_CREATE | IN_DELETE | IN_ATTRIB |
                                                              IN_MOVED_TO | IN_MOVED_FROM) >= 0;
  r.scan();
  const std::string where = "the keyboard and pointer devices in " + dir;
  if (!r.devices.empty() || (watched && r.denied.empty())) {
    report = where + ", read without grabbing: " + std::to_string(r.devices.size()) +
             " open, new ones followed";
    if (!r.denied.empty())
      report += "; " + std::to_string(r.denied.size()) + " more could not be opened";
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = r.notify;
    epoll_ctl(r.epoll, EPOLL_CTL_ADD, r.notify, &ev);  // the devices were added as opened
    if (logind::watch(r.session)) {
      ev.data.fd = logind::descriptor(r.session);
      epoll_ctl(r.epoll, EPOLL_CTL_ADD, ev.data.fd, &ev);
    }
    report += "; " + logind::describe(r.session);
    std::thread([] { r.run(); }).detach();
    return true;
  }
  struct stat st;
  if (!r.denied.empty())
    report = "none of " + where + ": " + dir + "/" + r.denied.front() +
             (r.denied.size() > 1 ? " and " + std::to_string(r.denied.size() - 1) + " more" : "") +
             " cannot be opened (" + std::strerror(r.deniedErrno) +
             "). Reading them takes the group that owns them, which grants reading every key "
             "typed: fix, knowingly: sudo usermod -aG " +
             groupOf(dir + "/" + r.denied.front()) + " $USER, then log in again";
  else if (stat(dir.c_str(), &st) != 0 && errno == ENOENT)
    report = "none of " + where + ": the folder does not exist";
  else
    report = "none of " + where + ": the folder cannot be read";
  if (watched) {
    // Devices whose permissions change, or new ones that can be opened, take over from the
    // fallback chosen now.
    takeoverReport = where + ", read without grabbing since one could be opened; new ones followed";
    r.standby = true;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = r.notify;
    epoll_ctl(r.epoll, EPOLL_CTL_ADD, r.notify, &ev);
    if (logind::watch(r.session)) {
      ev.data.fd = logind::descriptor(r.session);
      epoll_ctl(r.epoll, EPOLL_CTL_ADD, ev.data.fd, &ev);
    }
    std::thread([] { r.run(); }).detach();
    return false;
  }
  if (r.notify >= 0) ::close(r.notify);
  if (r.epoll >= 0) ::close(r.epoll);
  r.notify = r.epoll = -1;
  return false;
}

bool input_sources::evdevTookOver() { return tookOver.load(std::memory_order_acquire); }

std::string input_sources::evdevTakeover() { return evdevTookOver() ? takeoverReport : ""; }

}  // namespace platform

// Input devices that the tests control, for a machine without /dev/uinput: a FUSE folder whose
// files answer the evdev ioctls (EVIOCGBIT, EVIOCGNAME, EVIOCGKEY, ...) and deliver scripted
// input_events through read() and poll(), as /dev/input/event* would. libevdev reads them.
//
//   fake_evdev MOUNTPOINT [GROUP]     files are mode 0660, owned by root and GROUP (default root)
//
// A file made in the folder (open with O_CREAT) is a new keyboard; unlinking it unplugs it, so
// inotify sees both. Commands, one per line on standard input; each is acknowledged with "ok" (or
// an answer) on standard output once carried out:
//   kind NAME keyboard|mouse    what the next file named NAME will be
//   hold NAME CODE              CODE is down when the device is opened (EVIOCGKEY)
//   key NAME CODE VALUE         an EV_KEY event (1 press, 0 release, 2 repeat) and a SYN_REPORT
//   wait MS                     sleeps, for the timing of a story
//   fail NAME                   reads of NAME fail with EIO from now on
//   opened NAME                 waits until a reader has opened NAME and polls it (so has read
//                               its state: a key played now is an event to it, not a held key)
//   drain NAME                  waits until every reader has taken every event of NAME and asked
//                               for more: everything played so far has been handled
// As with a real device, a file opened for reading gets only the events played after it opened.
//   grabs                       answers "grabs N": how often anyone asked for EVIOCGRAB
// End of input unmounts the folder and ends the program.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <grp.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Device {
  fuse_ino_t ino;
  std::string name;
  bool mouse = false;
  bool failed = false;
  bool removed = false;
  std::bitset<KEY_CNT> held;
  struct Client {  // one open file
    bool reader = false;
    bool polled = false;
    std::deque<input_event> queue;
    std::vector<std::pair<fuse_req_t, std::size_t>> reads;  // waiting for events
    std::vector<fuse_pollhandle*> polls;
    long emptyReads = 0;         // reads that found nothing queued
    long emptyReadsAtPush = -1;  // their count when the latest event was queued; -1: never
  };
  std::map<std::uint64_t, Client> clients;
};

std::mutex lock;
std::condition_variable changed;
std::map<fuse_ino_t, std::shared_ptr<Device>> byIno;
std::map<std::string, std::shared_ptr<Device>> byName;
std::map<std::string, bool> nextKind;  // name -> mouse
std::map<std::string, std::vector<int>> nextHeld;
fuse_ino_t nextIno = 2;
std::uint64_t nextClient = 1;
gid_t fileGroup = 0;
int grabs = 0;

struct stat attrOf(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  if (ino == FUSE_ROOT_ID) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | 0660;
    st.st_nlink = 1;
    st.st_gid = fileGroup;
  }
  return st;
}

std::shared_ptr<Device> find(fuse_ino_t ino) {
  const auto it = byIno.find(ino);
  return it == byIno.end() ? nullptr : it->second;
}

// Hands waiting readers what is queued, and wakes pollers. Called with the lock held.
void deliver(Device& d) {
  for (auto& [id, c] : d.clients) {
    while (!c.reads.empty() && (d.failed || d.removed || !c.queue.empty())) {
      auto [req, size] = c.reads.front();
      c.reads.erase(c.reads.begin());
      if (d.failed || d.removed) {
        fuse_reply_err(req, d.failed ? EIO : ENODEV);
        continue;
      }
      std::vector<input_event> out;
      while (!c.queue.empty() && (out.size() + 1) * sizeof(input_event) <= size) {
        out.push_back(c.queue.front());
        c.queue.pop_front();
      }
      fuse_reply_buf(req, reinterpret_cast<const char*>(out.data()),
                     out.size() * sizeof(input_event));
    }
    for (fuse_pollhandle* ph : c.polls) {
      fuse_lowlevel_notify_poll(ph);
      fuse_pollhandle_destroy(ph);
    }
    c.polls.clear();
  }
  changed.notify_all();
}

void setBits(std::vector<unsigned char>& buf, int bit) {
  if (bit / 8 < static_cast<int>(buf.size())) buf[bit / 8] |= 1 << (bit % 8);
}

// ---- Filesystem ----

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  std::lock_guard g(lock);
  const auto it = byName.find(name);
  if (parent != FUSE_ROOT_ID || it == byName.end()) return (void)fuse_reply_err(req, ENOENT);
  fuse_entry_param e{};
  e.ino = it->second->ino;
  e.attr = attrOf(e.ino);
  fuse_reply_entry(req, &e);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  std::lock_guard g(lock);
  if (ino != FUSE_ROOT_ID && !find(ino)) return (void)fuse_reply_err(req, ENOENT);
  const struct stat st = attrOf(ino);
  fuse_reply_attr(req, &st, 0);
}

void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int, fuse_file_info* fi) {
  opGetattr(req, ino, fi);  // truncation and the like change nothing
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  if (ino != FUSE_ROOT_ID) return (void)fuse_reply_err(req, ENOTDIR);
  std::vector<std::pair<std::string, fuse_ino_t>> entries{{".", 1}, {"..", 1}};
  {
    std::lock_guard g(lock);
    for (const auto& [name, d] : byName)
      entries.emplace_back(name, d->ino);
  }
  std::vector<char> buf(size);
  std::size_t used = 0;
  for (std::size_t i = static_cast<std::size_t>(off); i < entries.size(); ++i) {
    const struct stat st = attrOf(entries[i].second);
    const std::size_t n =
        fuse_add_direntry(req, buf.data() + used, size - used, entries[i].first.c_str(), &st,
                          static_cast<off_t>(i + 1));
    if (n > size - used) break;
    used += n;
  }
  fuse_reply_buf(req, buf.data(), used);
}

// A new client of `d`. Called with the lock held.
void attach(Device& d, fuse_file_info* fi) {
  fi->fh = nextClient++;
  fi->direct_io = 1;  // every read comes here, none from the page cache
  fi->nonseekable = 1;
  d.clients[fi->fh].reader = (fi->flags & O_ACCMODE) == O_RDONLY;
  changed.notify_all();
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  std::lock_guard g(lock);
  const auto d = find(ino);
  if (!d) return (void)fuse_reply_err(req, ENOENT);
  attach(*d, fi);
  fuse_reply_open(req, fi);
}

void opRelease(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  std::lock_guard g(lock);
  if (const auto d = find(ino)) {
    for (fuse_pollhandle* ph : d->clients[fi->fh].polls)
      fuse_pollhandle_destroy(ph);
    d->clients.erase(fi->fh);
  }
  fuse_reply_err(req, 0);
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi) {
  if (parent != FUSE_ROOT_ID) return (void)fuse_reply_err(req, EACCES);
  fuse_entry_param e{};
  {
    std::lock_guard g(lock);
    auto d = std::make_shared<Device>();
    d->ino = nextIno++;
    d->name = name;
    d->mouse = nextKind[name];
    for (int code : nextHeld[name])
      d->held.set(static_cast<std::size_t>(code));
    nextHeld.erase(name);
    byIno[d->ino] = d;
    byName[name] = d;
    e.ino = d->ino;
    attach(*d, fi);
  }
  e.attr = attrOf(e.ino);
  fuse_reply_create(req, &e, fi);
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  std::lock_guard g(lock);
  const auto it = byName.find(name);
  if (parent != FUSE_ROOT_ID || it == byName.end()) return (void)fuse_reply_err(req, ENOENT);
  it->second->removed = true;
  deliver(*it->second);
  byName.erase(it);  // open files keep their inode, and read ENODEV from it
  fuse_reply_err(req, 0);
}

void opRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t, fuse_file_info* fi) {
  std::lock_guard g(lock);
  const auto d = find(ino);
  if (!d) return (void)fuse_reply_err(req, ENODEV);
  Device::Client& c = d->clients[fi->fh];
  if (c.queue.empty()) {
    ++c.emptyReads;
    changed.notify_all();
  }
  if (c.queue.empty() && !d->failed && !d->removed && (fi->flags & O_NONBLOCK))
    return (void)fuse_reply_err(req, EAGAIN);
  c.reads.emplace_back(req, size);
  deliver(*d);
}

void opPoll(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi, fuse_pollhandle* ph) {
  std::lock_guard g(lock);
  const auto d = find(ino);
  unsigned revents = 0;
  if (!d || d->removed)
    revents = POLLERR | POLLHUP;
  else if (d->failed || !d->clients[fi->fh].queue.empty())
    revents = POLLIN;
  if (d) {
    d->clients[fi->fh].polled = true;
    changed.notify_all();
  }
  if (ph) {
    if (revents || !d)
      fuse_pollhandle_destroy(ph);
    else
      d->clients[fi->fh].polls.push_back(ph);
  }
  fuse_reply_poll(req, revents);
}

void opIoctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void*, fuse_file_info*, unsigned,
             const void* in, size_t inSize, size_t outSize) {
  std::lock_guard g(lock);
  const auto d = find(ino);
  if (!d || d->removed) return (void)fuse_reply_err(req, ENODEV);
  std::vector<unsigned char> out(outSize);
  // The variable-length reads answer how many bytes they gave; the fixed ones answer 0.
  const auto reply = [&](std::size_t n) {
    fuse_reply_ioctl(req, static_cast<int>(n), out.data(), std::min(n, outSize));
  };
  const auto replyFixed = [&] { fuse_reply_ioctl(req, 0, out.data(), outSize); };
  if (_IOC_TYPE(cmd) != 'E') return (void)fuse_reply_err(req, ENOTTY);
  const unsigned nr = _IOC_NR(cmd);
  if (cmd == EVIOCGRAB) {
    ++grabs;
    return (void)fuse_reply_err(req, EPERM);
  }
  if (cmd == EVIOCSCLOCKID) return (void)fuse_reply_ioctl(req, 0, nullptr, 0);
  if (cmd == EVIOCGVERSION) {
    const int v = EV_VERSION;
    std::memcpy(out.data(), &v, std::min(outSize, sizeof v));
    return replyFixed();
  }
  if (cmd == EVIOCGID) {
    input_id id{BUS_USB, 0x1234, static_cast<__u16>(d->mouse ? 2 : 1), 1};
    std::memcpy(out.data(), &id, std::min(outSize, sizeof id));
    return replyFixed();
  }
  if (nr == _IOC_NR(EVIOCGNAME(0))) {
    const std::string name = std::string("Fake ") + (d->mouse ? "mouse " : "keyboard ") + d->name;
    std::memcpy(out.data(), name.c_str(), std::min(outSize, name.size() + 1));
    return reply(std::min(outSize, name.size() + 1));
  }
  if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0)))
    return (void)fuse_reply_err(req, ENOENT);
  if (nr == _IOC_NR(EVIOCGPROP(0)) || nr == _IOC_NR(EVIOCGLED(0)) || nr == _IOC_NR(EVIOCGSW(0)) ||
      nr == _IOC_NR(EVIOCGSND(0)))
    return reply(outSize);  // none
  if (nr == _IOC_NR(EVIOCGKEY(0))) {
    for (std::size_t k = 0; k < d->held.size(); ++k)
      if (d->held.test(k)) setBits(out, static_cast<int>(k));
    return reply(outSize);
  }
  if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(EV_MAX, 0)) + 1) {
    const unsigned type = nr - _IOC_NR(EVIOCGBIT(0, 0));
    if (type == 0) {
      setBits(out, EV_SYN);
      setBits(out, EV_KEY);
      if (d->mouse) setBits(out, EV_REL);
    } else if (type == EV_KEY) {
      if (d->mouse) {
        for (int b = BTN_LEFT; b <= BTN_TASK; ++b)
          setBits(out, b);
      } else {
        for (int k = KEY_ESC; k <= KEY_MICMUTE; ++k)
          setBits(out, k);
      }
    } else if (type == EV_REL && d->mouse) {
      setBits(out, REL_X);
      setBits(out, REL_Y);
      setBits(out, REL_WHEEL);
    } else if (type == EV_SYN) {
      setBits(out, SYN_REPORT);
    }
    return reply(outSize);
  }
  (void)in;
  (void)inSize;
  fuse_reply_err(req, ENOTTY);
}

// ---- Control ----

void push(Device& d, unsigned short type, unsigned short code, int value) {
  input_event ev{};
  gettimeofday(&ev.time, nullptr);
  ev.type = type;
  ev.code = code;
  ev.value = value;
  for (auto& [id, c] : d.clients) {
    c.queue.push_back(ev);
    c.emptyReadsAtPush = c.emptyReads;
  }
}

void control(const std::string& mountpoint) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what, name;
    in >> what;
    std::string answer = "ok";
    if (what == "wait") {
      int ms = 0;
      in >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (what == "drain") {
      in >> name;
      std::unique_lock g(lock);
      const auto it = byName.find(name);
      if (it != byName.end()) {
        const std::shared_ptr<Device> d = it->second;
        changed.wait(g, [&] {
          if (d->failed || d->removed) return true;
          for (const auto& [id, c] : d->clients)
            if (!c.queue.empty() || c.emptyReads <= c.emptyReadsAtPush) return false;
          return true;
        });
      }
    } else if (what == "opened") {
      in >> name;
      std::unique_lock g(lock);
      changed.wait(g, [&] {
        const auto it = byName.find(name);
        if (it == byName.end()) return false;
        for (const auto& [id, c] : it->second->clients)
          if (c.reader && c.polled) return true;
        return false;
      });
    } else {
      std::lock_guard g(lock);
      in >> name;
      const auto it = byName.find(name);
      if (what == "kind") {
        std::string kind;
        in >> kind;
        nextKind[name] = kind == "mouse";
      } else if (what == "hold") {
        int code = 0;
        in >> code;
        if (it != byName.end())
          it->second->held.set(static_cast<std::size_t>(code));
        else
          nextHeld[name].push_back(code);
      } else if (what == "key" && it != byName.end()) {
        int code = 0, value = 0;
        in >> code >> value;
        Device& d = *it->second;
        if (value == 0) d.held.reset(static_cast<std::size_t>(code));
        if (value == 1) d.held.set(static_cast<std::size_t>(code));
        push(d, EV_KEY, static_cast<unsigned short>(code), value);
        push(d, EV_SYN, SYN_REPORT, 0);
        deliver(d);
      } else if (what == "fail" && it != byName.end()) {
        it->second->failed = true;
        deliver(*it->second);
      } else if (what == "grabs") {
        answer = "grabs " + std::to_string(grabs);
      } else {
        answer = "error " + line;
      }
    }
    std::cout << answer << std::endl;
  }
  umount2(mountpoint.c_str(), MNT_DETACH);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_evdev MOUNTPOINT [GROUP]\n");
    return 2;
  }
  if (argc > 2) {
    const struct group* g = getgrnam(argv[2]);
    if (!g) {
      std::fprintf(stderr, "fake_evdev: no group %s\n", argv[2]);
      return 2;
    }
    fileGroup = g->gr_gid;
  }
  fuse_lowlevel_ops ops{};
  ops.lookup = opLookup;
  ops.getattr = opGetattr;
  ops.setattr = opSetattr;
  ops.readdir = opReaddir;
  ops.open = opOpen;
  ops.create = opCreate;
  ops.unlink = opUnlink;
  ops.read = opRead;
  ops.poll = opPoll;
  ops.ioctl = opIoctl;
  ops.release = opRelease;
  char prog[] = "fake_evdev", opts[] = "-oallow_other,default_permissions,fsname=fake_evdev";
  char* args[] = {prog, opts};
  fuse_args fa = FUSE_ARGS_INIT(2, args);
  fuse_session* se = fuse_session_new(&fa, &ops, sizeof ops, nullptr);
  if (!se || fuse_session_mount(se, argv[1]) != 0) {
    std::fprintf(stderr, "fake_evdev: cannot mount %s\n", argv[1]);
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::thread(control, std::string(argv[1])).detach();
  fuse_session_loop(se);
  fuse_session_unmount(se);
  fuse_session_destroy(se);
  fuse_opt_free_args(&fa);
  return 0;
}

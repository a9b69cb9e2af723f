// Whether the user's session is the one in front and unlocked, as systemd-logind says (the
// session's "Active" and "LockedHint"), followed through its change signals on the system bus.
// Where logind cannot be asked (no system bus, a seatd-only system) the answer is yes.
#pragma once

#include <string>

struct DBusConnection;

namespace platform::logind {

struct Session {
  DBusConnection* bus = nullptr;  // a private connection of the input thread's; null: not asked
  std::string path;               // the session's object
  bool active = true, locked = false;
};

// Finds this process's session and reads its state; false (and taps stay on) when logind does
// not answer.
bool watch(Session& s);
// A descriptor to wait on for the session's signals, or -1.
int descriptor(const Session& s);
// Reads what arrived and the state again when it changed.
void update(Session& s);
inline bool allowsTaps(const Session& s) { return s.active && !s.locked; }
// For --check.
std::string describe(const Session& s);

}  // namespace platform::logind

// How long the Linux backend waits for each peer, in one place. Every call to another process is
// bounded by one of these; the seam's own bounds (platform.h) are sums of them. The accessibility
// calls have their own budget per snapshot (atspi/atspi-private.h).
#pragma once

namespace platform::timeouts {

// ---- Connections ----

// A connection to the session bus is made on a worker; the caller waits this long each time...
inline constexpr int kSessionBusConnectMs = 250;
// ... and, while a window source is being chosen, up to this long in all: at login the bus can
// take longer than a snapshot's wait.
inline constexpr int kChoosingPatienceMs = 2000;
// XOpenDisplay on a worker (with an X socket present but no server answering yet, as at login, it
// would block): the main thread waits this long a snapshot, and tries again this often after a
// failure.
inline constexpr int kX11ConnectMs = 250;
inline constexpr int kX11RetryMs = 1000;
// The X requests of one call of the X server's window source (the frontmost application, the
// window list) together: a server that has answered once and then stops (SIGSTOP, swapped out)
// costs a call this long; its connection is then dropped and opened again as after a failure.
inline constexpr int kX11RequestsMs = 500;
// The input thread's X connection, when the input starts (and for --check).
inline constexpr int kX11InputConnectMs = 1000;
// One round trip to the Wayland compositor (the wlr foreign-toplevel source).
inline constexpr int kWaylandRoundtripMs = 250;

// ---- A snapshot's calls to the desktop ----

// GNOME Shell's extension, sway's IPC (each step of a request), the accessibility launcher's
// GetNameOwner and the like.
inline constexpr int kDesktopCallMs = 250;
// sway's IPC: the connect, the request and the whole answer together.
inline constexpr int kSwayRequestMs = 300;
// The first call to a source while it is chosen, and each call to one that was busy: a compositor
// that is starting or loaded answers later than a snapshot's wait.
inline constexpr int kFirstContactMs = 1000;
// KWin's scripting calls (loading the script), and the wait for the script's first report.
inline constexpr int kKWinCallMs = 2000;
inline constexpr int kKWinFirstReportMs = 500;
// The walk through the accessibility bus's applications for an ACTIVE frame: no new call is
// started after this.
inline constexpr int kActiveFramesMs = 500;

// ---- Choosing again ----

// A source ranked above the one in use is asked again this soon: one that was busy...
inline constexpr int kBusyRetryMs = 1000;
// ... one whose socket or display is not there yet (a compositor starting) ...
inline constexpr int kStartingRetryMs = 1000;
// ... GNOME Shell without the extension (it may be enabled later), accessibility off.
inline constexpr int kMissingRetryMs = 3000;

}  // namespace platform::timeouts

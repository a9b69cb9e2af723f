// The seam between the portable core and the operating system.
//
// Exactly one backend implements everything declared here and is chosen at link time:
//   platform/sim    a scripted desktop for unit tests (sim/sim.h steers it)
//   platform/linux  X11 for input and windows, AT-SPI for accessibility, a poll loop
//   platform/macos  the Accessibility API, Quartz Event Services, AppKit and libdispatch
//
// Threading contract. Everything here is called on the main thread (the one that calls
// runMainLoop), with two exceptions: postJob, from any thread, and readInput, from the reader's
// thread. Accessibility calls block the caller until the other application
// answers or the messaging timeout expires; backends bound that wait, they never hide it.
//
// How long a call may block is said at each declaration; a call said to be cheap never waits
// for another process. The Linux backend's waits are listed in linux/timeouts.h and
// linux/atspi/atspi-private.h.
//
// Every text a backend hands to the core is well-formed UTF-8: ill-formed input from another
// application (a lone UTF-16 surrogate, a stray byte) arrives as U+FFFD (see utf8.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Accessibility elements ---------------------------------------------------------------

// A backend's element object: an AXUIElementRef on macOS, an AT-SPI accessible on Linux, a node
// of the scripted tree in sim. Only the backend knows its layout.
struct ElementImpl;

ElementImpl* retainElement(ElementImpl* e) noexcept;
void releaseElement(ElementImpl* e) noexcept;

// One owned reference to an element. Copies take a reference of their own; every reference is
// released when its holder goes, on every path.
class Element {
public:
  Element() noexcept = default;
  explicit Element(ElementImpl* adopted) noexcept : p_(adopted) {}
  Element(const Element& o) noexcept : p_(o.p_ ? retainElement(o.p_) : nullptr) {}
  Element(Element&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Element& operator=(Element o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Element() {
    if (p_) releaseElement(p_);
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  ElementImpl* get() const noexcept { return p_; }

private:
  ElementImpl* p_ = nullptr;
};

enum class ValueKind : std::uint8_t {
  none,     // the copy succeeded but gave no value
  text,     // a string value
  url,      // a URL value; `text` holds its absolute string (possibly empty)
  element,  // an element value
  array,    // an array value; `items` holds its entries
  other,    // a number, a boolean, or anything else
};

struct Value {
  ValueKind kind = ValueKind::none;
  std::string text;
  Element element;
  // Entries of an array in order. An entry that is not an element is an empty Element.
  std::vector<Element> items;
};

// Copies one attribute. Returns 0 on success (then `out` holds the value, possibly of kind none)
// and any other number on failure (then `out` is left of kind none). For arrays at most
// `firstItems` entries are fetched: a caller that examines only a prefix says so, and a backend
// whose children cost a round trip each fetches no more.
// Blocks: until the application answers or its messaging timeout (setMessagingTimeout) expires;
// on Linux the calls of one snapshot share twice that timeout, and each waits at most half of
// what is left.
int copyAttributeValue(const Element& e, std::string_view attribute, Value& out,
                       std::size_t firstItems = SIZE_MAX);

enum class WebAreaSearch : std::uint8_t {
  found,       // `out` holds it
  none,        // there is none where the caller would look
  cannotTell,  // the backend has no quicker way: the caller searches itself
};

// The first web area (role "AXWebArea") at or below `e` in a depth-first, pre-order search that
// reads the children of levels 0 to `maxDepth` (`e` is level 0) and the first `children` of each,
// for a backend that can find it in a few calls where the search costs one per element.
// Blocks as copyAttributeValue, for a few calls.
WebAreaSearch findWebArea(const Element& e, std::int64_t maxDepth, std::size_t children,
                          Element& out);

// True when the backend knows that no element of `e`'s application is a web area (an application
// with no web engine loaded), so that callers skip their searches for one; false when it cannot
// tell.
bool holdsNoWebArea(const Element& e);

// Asks an application that builds its accessibility tree only for a client that asks for it
// (Chromium, Electron) to build it now, so that this snapshot's reads find it. macOS: sets
// AXEnhancedUserInterface on a Chromium-based browser or Firefox, AXManualAccessibility on an
// Electron application, and nothing on any other (the backend tells them by the element's
// process); Linux: reads each of its windows' attributes once, which wakes Chromium's tree.
// Nothing is reported back. Blocks as copyAttributeValue, once per window (macOS: once).
void wakeAccessibilityTree(const Element& application);

// The application element of a process. Never fails to give a handle; reads on it may fail.
// Blocks: macOS, not at all; Linux, up to the first-contact budget (2 s, with 1 s of it waiting
// for an application about to join the accessibility bus) for an application met the first time,
// else the registry's answers within the snapshot's budget.
Element createApplicationElement(std::int32_t pid);

// True when this snapshot is the first to reach `application`'s process since the helper started:
// an application may answer its first client slowly while it builds its tree, so the calls of
// that snapshot get the first contact's budget. Cheap: the backend remembers what it has met.
bool isFirstContact(const Element& application);

// Calls on `e`, and on the elements reached from it, give up after `seconds`. Every backend
// gives the calls of one application element twice that together (the first contact's 2 s at
// least), each waiting at most what is left.
void setMessagingTimeout(const Element& e, float seconds);

// True when the process may read other applications' accessibility trees.
// Blocks: macOS, not at all; Linux, a call to the accessibility bus launcher (0.25 s at most),
// and the first time the accessibility bus's own first contact (0.25 s at most).
bool isProcessTrusted();

// Asks the system to let the process read other applications (the permission prompt on macOS,
// turning accessibility on on Linux). Returns at once; the result, if any, shows in later
// isProcessTrusted answers.
void promptForTrust();

// ---- Workspace and window list ------------------------------------------------------------

struct FrontApp {
  std::optional<std::string> name;    // localized name, if it has one
  std::optional<std::string> bundle;  // bundle identifier, if it has one
  // Its process id, if it has one (above 0). Without one the snapshot reads no window and no
  // accessibility element of it: both are found by process.
  std::optional<std::int32_t> pid;
  // What the window source itself knows of the frontmost window: its number, only without a
  // process id (a Wayland compositor that names no process), and its title, which the snapshot
  // takes from the source only without a process id.
  std::optional<std::int64_t> window = std::nullopt;
  std::optional<std::string> title = std::nullopt;
};

// The frontmost application, or nothing.
// Blocks: macOS, not at all (the process's own view of the workspace). Linux, on the window
// source's calls: about 0.25 s at most (GNOME Shell, the wlr round trip; sway 0.25 s a step of a
// request), 0.5 s for the accessibility bus's active frames; the call that chooses the source
// (the first, and the first after the desktop changed) up to a few seconds more: the session
// bus (2 s), a busy compositor's first contact (1 s), KWin's script (2 s a call, 0.5 s for its
// first report). Opening the X display waits 0.25 s once, then not while it has not answered;
// the requests to the X server 0.5 s in all (a server that stops answering is then left, and
// connected to again as after a failure).
std::optional<FrontApp> frontmostApplication();

// A value read out of a window-list entry, kept as loosely typed as the platform gives it so that
// the core applies the selection rules itself.
struct Number {
  enum class Kind : std::uint8_t { missing, integer, real, other };
  Kind kind = Kind::missing;
  std::int64_t integer = 0;
  double real = 0;
};

struct WindowEntry {
  Number ownerPid;
  Number layer;
  // kCGWindowBounds: missing, a string-keyed dictionary (then width and height are its "Width"
  // and "Height"), or a value of another kind.
  enum class BoundsKind : std::uint8_t { missing, dictionary, other };
  BoundsKind bounds = BoundsKind::missing;
  Number width;
  Number height;
  Number number;
};

// On-screen windows, front to back, desktop elements excluded. Nothing when there is no list or
// the list is not made of dictionaries.
//
// `ownerPid` is the process whose window the caller looks for. A backend that pays for every
// window with requests of its own (X11) may leave out the windows it has found to belong to
// other processes; every window it gives is given whole. macOS gives them all.
// Blocks: macOS, one window-server call; Linux, as frontmostApplication without the choosing
// (the Wayland sources answer from what frontmostApplication read).
std::optional<std::vector<WindowEntry>> windowList(std::int32_t ownerPid);

// ---- Input probes -------------------------------------------------------------------------

// The modifier keys in the event-flag layout (macOS's kCGEventFlagMask values). Either key of a
// pair sets its flag.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;    // Alt on Linux and Windows
inline constexpr std::uint64_t kCommandFlag = 0x100000;  // Super (the Windows key) elsewhere

// The modifier keys held now, as the flags above; other bits are free to take any value. Cheap:
// it is read on every tick.
std::uint64_t modifierFlags();

// Seconds on a monotonic clock; never decreases, always above 0.
double now();

// Event types of secondsSinceLastEventType, by their macOS codes.
inline constexpr std::uint32_t kKeyDown = 10;
inline constexpr std::uint32_t kLeftMouseDown = 1;
inline constexpr std::uint32_t kRightMouseDown = 3;
inline constexpr std::uint32_t kOtherMouseDown = 25;

// Age in seconds, on the clock of now(), of the latest event of that type in any application.
// Presses of modifier keys are no key-down events. A type never seen reads at least now().
double secondsSinceLastEventType(std::uint32_t type);

// ---- For a person ----------------------------------------------------------------------------

struct Diagnosis {
  // What the backend reads, for `focustap --check`: the kind of session, the source of the
  // frontmost window, the source of the key and button presses, and accessibility; for each that
  // is missing, why and how to fix it. Several lines of text.
  std::string text;
  // False when there is no source of the frontmost window, or none of the key and button presses:
  // then --check ends with status 1.
  bool windowSource = true, inputSource = true;
};
// Blocks for as long as choosing every source takes (a few seconds at most), for a person.
Diagnosis diagnose();

// ---- Main loop and standard streams -------------------------------------------------------

// Runs `job` on the main thread, after the jobs posted before it. Any thread may call it.
void postJob(std::function<void()> job);

// Calls `tick` on the main thread on every change of the modifier flags, or every `intervalMs`:
// which of the two is the backend's.
//
// Every `intervalMs` (macOS): as soon as the loop runs, then every `intervalMs` with a little
// leeway. Overdue calls are merged into one; a call never overlaps a job.
//
// On change (Linux, whose input probes are fed by events): once for every change of the
// modifier flags, promptly, and never while they stay as they are: in each call,
// modifierFlags() gives the flags as that one change left them, so a press and a release that
// both come between two turns of the loop are seen one after the other. Event ages are read live.
// Why: the tick acts only on a change of the flags, so this is the same sampling at an unbounded
// rate, with no wake-up while nothing happens and no press lost between ticks.
void startRepeatingTimer(std::int64_t intervalMs, void (*tick)());

// Whether ticks are wanted: they are from startRepeatingTimer on, until this says otherwise. The
// detector wants them only while it watches a key. A backend that ticks every `intervalMs`
// (macOS) stops its timer, and lets the system idle, while they are not wanted, and starts it
// again, first tick soon, when they are; one that ticks on change goes on as before (a tick with
// no key watched does nothing). Saying the same twice changes nothing. Main thread only, after
// startRepeatingTimer; cheap.
void setTicking(bool wanted);

// Serves jobs and the timer until stopMainLoop; then returns.
void runMainLoop();

// Makes runMainLoop return once the running job has finished. Main thread only.
void stopMainLoop();

// Writes all of `bytes` to standard output, through partial writes and interruptions. Returns
// false if the output is gone. Main thread only.
bool writeOutput(std::string_view bytes);

// Blocks until standard input has bytes, then reads up to `size` of them. Returns the count, 0 at
// end of input, -1 on an error. Called from the reader's thread only.
long readInput(char* buffer, std::size_t size);

// Once, first thing in main: the standard streams as the helper needs them (output unbuffered,
// a closed output pipe no reason to end the process).
void prepareStreams();

}  // namespace platform

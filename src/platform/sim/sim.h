// Steering for the scripted desktop that backs the unit tests. A test builds an accessibility
// tree, sets the clock, the modifier flags, the frontmost application and the window list, then
// drives the main loop job by job and tick by tick and reads back what was written and how often
// each platform call was made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace sim {

using NodeId = int;

// What one attribute of a node gives when it is copied.
struct Attr {
  enum class Kind { fail, none, text, url, element, array, other } kind = Kind::fail;
  std::string text;
  NodeId node = -1;           // element
  std::vector<NodeId> items;  // array; -1 stands for an entry that is not an element
};
Attr fail();
Attr none();
Attr text(std::string s);
Attr url(std::string absolute);
Attr element(NodeId n);
Attr array(std::vector<NodeId> items);
Attr other();

// Forgets everything: tree, counters, output, jobs, timer, input state.
void reset();

// Trees. Attributes not set fail to copy.
NodeId node();
void set(NodeId n, std::string attribute, Attr value);
// Convenience for trees: sets "AXParent" of each child and "AXChildren" of the parent.
void adopt(NodeId parent, const std::vector<NodeId>& children);
// Copy calls of one attribute of one node, and of all attributes of all nodes.
int reads(NodeId n, std::string_view attribute);
int totalReads();
// Element references alive now (0 when nothing leaks).
long liveHandles();
// Element references handed out since the last reset, released or not.
long handlesMade();

// Workspace.
void setFrontApp(std::optional<platform::FrontApp> app);
void setWindowList(std::optional<std::vector<platform::WindowEntry>> list);
// createApplicationElement(pid) gives a handle of `n`; other pids give a node with no attributes.
void setAppElement(std::int32_t pid, NodeId n);
// What isFirstContact answers (false at first).
void setFirstContact(bool first);
// Seconds each copy call takes on the clock (0 at first): an application that answers slowly.
void setCallCost(double seconds);
// What holdsNoWebArea answers (false at first: the core searches).
void setNoWebArea(bool none);
// Trust answers in turn; the last one repeats.
void setTrust(std::vector<bool> answers);
int trustQueries();
int prompts();
// Platform calls made on elements, in order: "create <pid>", "timeout <node> <seconds>",
// "wake <node>", "copy <node> <attribute>", and "prompt".
const std::vector<std::string>& calls();

// Input.
void setClock(double seconds);
void advance(double seconds);
// Ticks at once when the flags change and the desktop ticks on change (see setTickOnChange).
void setFlags(std::uint64_t flags);
// Marks an event of `type` (platform::kKeyDown, ...) at the current clock.
void press(std::uint32_t type);
int flagReads();
int clockReads();
int ageReads();

// Main loop: the timer is recorded, not run; tests call tick() for each timer firing, which
// ticks only while ticks are wanted (setTicking), as a stopped macOS timer fires no more. A
// desktop that ticks on change runs the timer itself on every change of the flags, wanted or
// not, as Linux does.
void setTickOnChange(bool on);
bool timerStarted();
std::int64_t timerInterval();
// Whether the timer runs: started, and ticks wanted.
bool ticking();
void tick();
// Runs the posted jobs in order; returns how many ran.
int runJobs();
bool stopped();

// Standard streams: lines written so far (without their LF), and the raw bytes.
std::vector<std::string> lines();
const std::string& output();
void clearOutput();

}  // namespace sim

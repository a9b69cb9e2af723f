#include "platform/sim/sim.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/utf8.h"

struct platform::ElementImpl {
  sim::NodeId node;
  long refs;
};

namespace sim {
namespace {

struct Node {
  std::map<std::string, Attr, std::less<>> attrs;
  std::map<std::string, int, std::less<>> reads;
};

struct World {
  std::vector<Node> nodes;
  long live = 0;
  long made = 0;
  int totalReads = 0;
  std::optional<platform::FrontApp> front;
  std::optional<std::vector<platform::WindowEntry>> windows;
  std::map<std::int32_t, NodeId> appElements;
  std::vector<bool> trust{false};
  std::size_t trustAsked = 0;
  int prompts = 0;
  std::vector<std::string> calls;
  double clock = 1000.0;
  std::uint64_t flags = 0;
  std::map<std::uint32_t, double> lastEvent;
  int flagReads = 0, clockReads = 0, ageReads = 0;
  void (*tick)() = nullptr;
  std::int64_t interval = 0;
  bool tickOnChange = false;
  bool ticking = false;  // as the detector last asked (setTicking)
  bool noWebArea = false;
  bool firstContact = false;
  double callCost = 0;
  bool stopped = false;
  std::string out;
};

World w;
std::mutex jobsLock;  // postJob is the one call made from another thread
std::deque<std::function<void()>> jobs;

platform::Element handle(NodeId n) {
  ++w.live;
  ++w.made;
  return platform::Element(new platform::ElementImpl{n, 1});
}

}  // namespace

Attr fail() { return {}; }
Attr none() { return {Attr::Kind::none, {}, -1, {}}; }
Attr text(std::string s) { return {Attr::Kind::text, std::move(s), -1, {}}; }
Attr url(std::string absolute) { return {Attr::Kind::url, std::move(absolute), -1, {}}; }
Attr element(NodeId n) { return {Attr::Kind::element, {}, n, {}}; }
Attr array(std::vector<NodeId> items) { return {Attr::Kind::array, {}, -1, std::move(items)}; }
Attr other() { return {Attr::Kind::other, {}, -1, {}}; }

void reset() {
  w = World{};
  std::lock_guard lock(jobsLock);
  jobs.clear();
}

NodeId node() {
  w.nodes.emplace_back();
  return static_cast<NodeId>(w.nodes.size() - 1);
}

void set(NodeId n, std::string attribute, Attr value) {
  w.nodes.at(n).attrs[std::move(attribute)] = std::move(value);
}

void adopt(NodeId parent, const std::vector<NodeId>& children) {
  for (NodeId c : children)
    set(c, "AXParent", element(parent));
  set(parent, "AXChildren", array(children));
}

int reads(NodeId n, std::string_view attribute) {
  const auto& r = w.nodes.at(n).reads;
  const auto it = r.find(attribute);
  return it == r.end() ? 0 : it->second;
}
int totalReads() { return w.totalReads; }
long liveHandles() { return w.live; }
long handlesMade() { return w.made; }

void setFrontApp(std::optional<platform::FrontApp> app) { w.front = std::move(app); }
void setWindowList(std::optional<std::vector<platform::WindowEntry>> list) {
  w.windows = std::move(list);
}
void setAppElement(std::int32_t pid, NodeId n) { w.appElements[pid] = n; }
void setTrust(std::vector<bool> answers) {
  w.trust = answers.empty() ? std::vector<bool>{false} : std::move(answers);
  w.trustAsked = 0;
}

void setNoWebArea(bool none) { w.noWebArea = none; }
void setFirstContact(bool first) { w.firstContact = first; }
void setCallCost(double seconds) { w.callCost = seconds; }
int trustQueries() { return static_cast<int>(w.trustAsked); }
int prompts() { return w.prompts; }
const std::vector<std::string>& calls() { return w.calls; }

void setClock(double seconds) { w.clock = seconds; }
void advance(double seconds) { w.clock += seconds; }
void setFlags(std::uint64_t flags) {
  const bool changed = flags != w.flags;
  w.flags = flags;
  if (changed && w.tickOnChange && w.tick) w.tick();
}
void setTickOnChange(bool on) { w.tickOnChange = on; }
void press(std::uint32_t type) { w.lastEvent[type] = w.clock; }
int flagReads() { return w.flagReads; }
int clockReads() { return w.clockReads; }
int ageReads() { return w.ageReads; }

bool timerStarted() { return w.tick != nullptr; }
std::int64_t timerInterval() { return w.interval; }
bool ticking() { return w.tick && w.ticking; }
void tick() {
  if (w.tick && w.ticking) w.tick();
}
int runJobs() {
  int ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(jobsLock);
      if (jobs.empty()) return ran;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
    ++ran;
  }
}
bool stopped() { return w.stopped; }

std::vector<std::string> lines() {
  std::vector<std::string> result;
  std::size_t pos = 0;
  for (std::size_t lf; (lf = w.out.find('\n', pos)) != std::string::npos; pos = lf + 1)
    result.push_back(w.out.substr(pos, lf - pos));
  return result;
}
const std::string& output() { return w.out; }
void clearOutput() { w.out.clear(); }

}  // namespace sim

namespace platform {

ElementImpl* retainElement(ElementImpl* e) noexcept {
  ++e->refs;
  ++sim::w.live;
  return e;
}

void releaseElement(ElementImpl* e) noexcept {
  --sim::w.live;
  if (--e->refs == 0) delete e;
}

int copyAttributeValue(const Element& e, std::string_view attribute, Value& out,
                       std::size_t firstItems) {
  using sim::Attr;
  out = Value{};
  const sim::NodeId n = e.get()->node;
  auto& node = sim::w.nodes.at(n);
  sim::w.calls.push_back("copy " + std::to_string(n) + " " + std::string(attribute));
  ++sim::w.totalReads;
  sim::w.clock += sim::w.callCost;
  ++node.reads[std::string(attribute)];
  const auto it = node.attrs.find(attribute);
  if (it == node.attrs.end() || it->second.kind == Attr::Kind::fail) return -25205;
  const Attr& a = it->second;
  switch (a.kind) {
  case Attr::Kind::fail:
  case Attr::Kind::none:
    break;
  case Attr::Kind::text:
    out.kind = ValueKind::text;
    out.text = utf8::wellFormed(a.text);
    break;
  case Attr::Kind::url:
    out.kind = ValueKind::url;
    out.text = utf8::wellFormed(a.text);
    break;
  case Attr::Kind::element:
    out.kind = ValueKind::element;
    out.element = sim::handle(a.node);
    break;
  case Attr::Kind::array:
    out.kind = ValueKind::array;
    for (std::size_t i = 0; i < a.items.size() && i < firstItems; ++i)
      out.items.push_back(a.items[i] >= 0 ? sim::handle(a.items[i]) : Element{});
    break;
  case Attr::Kind::other:
    out.kind = ValueKind::other;
    break;
  }
  return 0;
}

WebAreaSearch findWebArea(const Element&, std::int64_t, std::size_t, Element&) {
  return WebAreaSearch::cannotTell;
}

bool holdsNoWebArea(const Element&) { return sim::w.noWebArea; }

void wakeAccessibilityTree(const Element& e) {
  sim::w.calls.push_back("wake " + std::to_string(e.get()->node));
}

Element createApplicationElement(std::int32_t pid) {
  sim::w.calls.push_back("create " + std::to_string(pid));
  const auto it = sim::w.appElements.find(pid);
  return sim::handle(it != sim::w.appElements.end() ? it->second : sim::node());
}

bool isFirstContact(const Element&) { return sim::w.firstContact; }

void setMessagingTimeout(const Element& e, float seconds) {
  sim::w.calls.push_back("timeout " + std::to_string(e.get()->node) + " " +
                         std::to_string(seconds));
}

bool isProcessTrusted() {
  const auto& t = sim::w.trust;
  return t[std::min(sim::w.trustAsked++, t.size() - 1)];
}

void promptForTrust() {
  ++sim::w.prompts;
  sim::w.calls.push_back("prompt");
}

// Names come repaired, as from every backend.
std::optional<FrontApp> frontmostApplication() {
  std::optional<FrontApp> app = sim::w.front;
  if (app && app->name) app->name = utf8::wellFormed(*app->name);
  if (app && app->bundle) app->bundle = utf8::wellFormed(*app->bundle);
  return app;
}
std::optional<std::vector<WindowEntry>> windowList(std::int32_t) { return sim::w.windows; }

std::uint64_t modifierFlags() {
  ++sim::w.flagReads;
  return sim::w.flags;
}

double now() {
  ++sim::w.clockReads;
  return sim::w.clock;
}

double secondsSinceLastEventType(std::uint32_t type) {
  ++sim::w.ageReads;
  const auto it = sim::w.lastEvent.find(type);
  return it == sim::w.lastEvent.end() ? sim::w.clock : sim::w.clock - it->second;
}

void postJob(std::function<void()> job) {
  std::lock_guard lock(sim::jobsLock);
  sim::jobs.push_back(std::move(job));
}

void startRepeatingTimer(std::int64_t intervalMs, void (*tick)()) {
  sim::w.tick = tick;
  sim::w.interval = intervalMs;
  sim::w.ticking = true;
}

void setTicking(bool wanted) { sim::w.ticking = wanted; }

void runMainLoop() {
  while (!sim::w.stopped && sim::runJobs() > 0) {
  }
}

void stopMainLoop() { sim::w.stopped = true; }

bool writeOutput(std::string_view bytes) {
  sim::w.out.append(bytes);
  return true;
}

long readInput(char*, std::size_t) { return 0; }

void prepareStreams() {}

Diagnosis diagnose() { return {"session:        a scripted desktop\n"}; }

}  // namespace platform

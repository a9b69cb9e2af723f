#include "detector/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "alloc_counter.h"
#include "detector/probes.h"
#include "host/json.h"
#include "platform/sim/sim.h"

namespace {

using namespace focustap;

constexpr std::uint64_t CMD = 0x100000, SHIFT = 0x20000, CAPS = 0x10000;

struct Step {
  double t;
  std::uint64_t flags;
  std::uint32_t other = 0;  // an event type pressed at t, before the tick; 0 for none
};

// How the timer runs while a story plays.
enum class Ticks {
  perStep,   // one tick after every step
  onChange,  // the desktop ticks by itself on every change of the flags, as on Linux
};

// Plays a story; returns the indices of the steps after which a tap event had been written.
std::vector<int> play(const std::vector<Step>& story, Ticks ticks = Ticks::perStep) {
  sim::setTickOnChange(ticks == Ticks::onChange);
  std::vector<int> taps;
  for (int i = 0; i < static_cast<int>(story.size()); ++i) {
    const Step& s = story[i];
    sim::setClock(s.t);
    if (s.other) sim::press(s.other);
    const std::size_t before = sim::lines().size();
    sim::setFlags(s.flags);
    if (ticks == Ticks::perStep) sim::tick();
    if (sim::lines().size() > before) taps.push_back(i);
  }
  sim::setTickOnChange(false);
  return taps;
}

// Plays a story on a fixed clock: a tick every `period` seconds from just before its first step,
// each seeing every step up to its time. Returns how many tap events were written.
std::size_t playEvery(double period, const std::vector<Step>& story) {
  std::size_t next = 0;
  for (double t = story.front().t - period / 2; next < story.size(); t += period) {
    for (; next < story.size() && story[next].t <= t; ++next) {
      sim::setClock(story[next].t);
      if (story[next].other) sim::press(story[next].other);
      sim::setFlags(story[next].flags);
    }
    sim::setClock(t);
    sim::tick();
  }
  return sim::lines().size();
}

// The first time r after p with r - p at least d, as the detector computes it in doubles.
double after(double p, double d) {
  double r = p + d;
  while (r - p >= d)
    r = std::nextafter(r, 0.0);
  while (r - p < d)
    r = std::nextafter(r, 10.0);
  return r;
}

class Detector : public ::testing::Test {
protected:
  void SetUp() override {
    sim::reset();
    sim::setClock(0.5);
    startDetector();
    setWatched("cmd");
  }
};

TEST_F(Detector, StartsIdleWithItsTimer) {
  sim::reset();
  startDetector();
  EXPECT_TRUE(sim::timerStarted());
  EXPECT_EQ(sim::timerInterval(), 12);
  EXPECT_EQ(detectorState().watched, "");
  EXPECT_TRUE(sim::lines().empty()) << "starting ticks nothing by itself";
}

// The timer runs only while a key is watched (a stopped timer ticks nothing in sim, as on a Mac),
// and a watch set again after none finds taps as before.
TEST_F(Detector, TicksOnlyWhileAKeyIsWatched) {
  sim::reset();
  startDetector();
  EXPECT_FALSE(sim::ticking()) << "nothing watched at start";
  const std::pair<const char*, bool> watches[] = {{"cmd", true}, {"shift", true}, {"", false},
                                                  {"", false},   {"nope", false}, {"opt", true}};
  for (const auto& [name, ticking] : watches) {
    setWatched(name);
    EXPECT_EQ(sim::ticking(), ticking) << '"' << name << '"';
  }
  setWatched("");
  setWatched("cmd");
  EXPECT_EQ(play({{1.0, CMD}, {1.1, 0}, {1.2, CMD}, {1.3, 0}}), std::vector<int>{3});
}

TEST_F(Detector, Stories) {
  ASSERT_EQ(after(0.125, HOLD) - 0.125, HOLD);
  ASSERT_GE(after(0.25, DOUBLE) - 0.25, DOUBLE);  // the nearest difference at or above it
  struct Story {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> taps;
  };
  // Near 0.125 every time is a multiple of 2^-54, so these differences are exact.
  const double r = after(0.125, HOLD);
  const double late = after(0.25, DOUBLE);
  const Story stories[] = {
      {"two quick taps", {{1.0, CMD}, {1.1, 0}, {1.4, CMD}, {1.5, 0}}, {3}},
      {"a hold of exactly HOLD is a tap",
       {{0.125, CMD}, {r, 0}, {r + 0.1, CMD}, {r + 0.2, 0}},
       {3}},
      {"a long hold is no tap and drops the pending one",
       {{1.0, CMD}, {1.1, 0}, {1.2, CMD}, {1.6, 0}, {1.7, CMD}, {1.8, 0}},
       {}},
      {"second release 0.45 after the first becomes the pending tap",
       {{0.125, CMD}, {0.25, 0}, {late - 0.1, CMD}, {late, 0}, {late + 0.1, CMD}, {late + 0.2, 0}},
       {5}},
      {"three quick taps write one event, four write two",
       {{1.0, CMD}, {1.05, 0}, {1.2, CMD}, {1.25, 0}, {1.4, CMD}, {1.45, 0}, {1.6, CMD}, {1.65, 0}},
       {3, 7}},
      {"a letter while held: no tap, pending dropped",
       {{1.0, CMD},
        {1.1, 0},
        {1.2, CMD},
        {1.25, CMD, platform::kKeyDown},
        {1.3, 0},
        {1.4, CMD},
        {1.5, 0}},
       {}},
      {"a click between the taps: the second becomes the pending one",
       {{1.0, CMD},
        {1.1, 0},
        {1.2, 0, platform::kLeftMouseDown},
        {1.3, CMD},
        {1.4, 0},
        {1.5, CMD},
        {1.6, 0}},
       {6}},
      {"right and other buttons count too",
       {{1.0, CMD},
        {1.1, 0},
        {1.2, 0, platform::kRightMouseDown},
        {1.3, CMD},
        {1.4, 0},
        {2.0, CMD},
        {2.1, 0},
        {2.2, 0, platform::kOtherMouseDown},
        {2.3, CMD},
        {2.4, 0}},
       {}},
      {"another modifier alone between the taps resets",
       {{1.0, CMD}, {1.1, 0}, {1.2, SHIFT}, {1.25, 0}, {1.3, CMD}, {1.4, 0}},
       {}},
      {"another modifier during the press resets",
       {{1.0, CMD},
        {1.1, 0},
        {1.2, CMD},
        {1.25, CMD | SHIFT},
        {1.3, CMD},
        {1.35, 0},
        {1.4, CMD},
        {1.5, 0}},
       {}},
      {"shift, cmd, shift up, cmd up: cmd was never alone",
       {{1.0, CMD},
        {1.1, 0},
        {1.2, SHIFT},
        {1.22, SHIFT | CMD},
        {1.24, CMD},
        {1.3, 0},
        {1.4, CMD},
        {1.5, 0}},
       {}},
      {"caps lock is no change",
       {{1.0, CMD}, {1.05, CMD | CAPS}, {1.1, CAPS}, {1.3, CMD | CAPS}, {1.4, CAPS}},
       {4}},
      {"a key at the very tick of the first press: passes the hold test, fails the pair test",
       {{1.0, CMD, platform::kKeyDown}, {1.1, 0}, {1.2, CMD}, {1.3, 0}},
       {}},
  };
  for (const Ticks ticks : {Ticks::perStep, Ticks::onChange}) {
    for (const auto& s : stories) {
      SetUp();
      EXPECT_EQ(play(s.steps, ticks), s.taps)
          << s.name << (ticks == Ticks::onChange ? " (on change)" : "");
      for (const auto& line : sim::lines())
        EXPECT_EQ(JsonObject::parse(line),
                  JsonObject::parse(R"({"tap":"cmd","front":{"ax":false}})"))
            << s.name;
    }
  }
}

TEST_F(Detector, TicksOnChangeSeeTapsShorterThanTheFixedTick) {
  // Two taps of 5 ms, each pressed and released between two 12 ms ticks.
  const std::vector<Step> quick = {{1.000, CMD}, {1.005, 0}, {1.100, CMD}, {1.105, 0}};
  EXPECT_EQ(playEvery(POLL / 1000.0, quick), 0u) << "a fixed tick never sees them";
  SetUp();
  EXPECT_EQ(play(quick, Ticks::onChange), std::vector<int>{3});
  // The same taps held 50 ms: the fixed tick and ticks on change agree.
  const std::vector<Step> slow = {{1.000, CMD}, {1.050, 0}, {1.150, CMD}, {1.200, 0}};
  SetUp();
  EXPECT_EQ(playEvery(POLL / 1000.0, slow), 1u);
  SetUp();
  EXPECT_EQ(play(slow, Ticks::onChange), std::vector<int>{3});
}

TEST_F(Detector, TapEventCarriesAFreshSnapshot) {
  sim::setFrontApp(platform::FrontApp{.name = "Term", .bundle = "org.example.term", .pid = 314});
  setWatched("shift");
  play({{1.0, SHIFT}, {1.1, 0}, {1.2, SHIFT}, {1.3, 0}});
  ASSERT_EQ(sim::lines().size(), 1u);
  EXPECT_EQ(JsonObject::parse(sim::lines()[0]),
            JsonObject::parse(R"({"tap":"shift","front":{"ax":false,"app":"Term",
              "bundle":"org.example.term","pid":314}})"));
}

TEST_F(Detector, IdleReadsNothing) {
  // On change, ticks come with nothing watched too.
  for (const Ticks ticks : {Ticks::perStep, Ticks::onChange}) {
    for (const char* name : {"", "CMD", "command", "cmd "}) {
      SetUp();
      setWatched(name);
      EXPECT_EQ(detectorState().watched, "") << name;
      const int flagsBefore = sim::flagReads();
      play({{1.0, CMD}, {1.1, 0}, {1.2, CMD}, {1.3, 0}}, ticks);
      EXPECT_EQ(sim::flagReads(), flagsBefore) << name;
      EXPECT_TRUE(sim::lines().empty()) << name;
    }
  }
}

TEST_F(Detector, ReadsTheClockOnlyOnAChangeAndAgesOnlyAtARelease) {
  play({{1.0, 0}, {1.01, 0}});
  EXPECT_EQ(sim::clockReads(), 0);
  play({{1.02, CMD}, {1.03, CMD}});
  EXPECT_EQ(sim::clockReads(), 1);
  EXPECT_EQ(sim::ageReads(), 0);
  play({{1.1, 0}});  // first tap: one sinceOther, four queries
  EXPECT_EQ(sim::ageReads(), 4);
  play({{1.2, CMD}, {1.3, 0}});  // second tap: two sinceOther
  EXPECT_EQ(sim::ageReads(), 12);
  play({{2.0, CMD}, {2.5, 0}});  // too long: none
  EXPECT_EQ(sim::ageReads(), 12);
}

TEST_F(Detector, WatchCommandsRestartTheDetector) {
  // Between the taps, naming the same key or another drops the pending tap.
  for (const char* name : {"cmd", "shift"}) {
    SetUp();
    play({{1.0, CMD}, {1.1, 0}});
    setWatched(name);
    setWatched("cmd");
    play({{1.2, CMD}, {1.3, 0}});
    EXPECT_TRUE(sim::lines().empty()) << name;
  }
  // A key already held when chosen is a fresh press at the next tick.
  SetUp();
  setWatched("");
  sim::setFlags(CMD);
  sim::tick();
  setWatched("cmd");
  play({{1.0, CMD}, {1.2, 0}, {1.3, CMD}, {1.4, 0}});
  EXPECT_EQ(sim::lines().size(), 1u);
  // A press and release between two ticks are never seen.
  SetUp();
  sim::setFlags(CMD);
  sim::setFlags(0);
  play({{1.0, 0}, {1.1, CMD}, {1.2, 0}});
  EXPECT_TRUE(sim::lines().empty());
}

TEST_F(Detector, IdleAndSteadyTicksAllocateNothing) {
  setWatched("");
  const std::size_t before = testing_alloc::count.load();
  for (int i = 0; i < 1000; ++i)
    sim::tick();
  setWatched("opt");
  sim::setFlags(CAPS);
  for (int i = 0; i < 1000; ++i)
    sim::tick();
  EXPECT_EQ(testing_alloc::count.load() - before, 0u);
  EXPECT_EQ(sim::flagReads(), 1000);
}

TEST(SinceOther, GivesTheYoungestOfTheFourPressTypes) {
  sim::reset();
  sim::setClock(100.0);
  sim::press(platform::kKeyDown);
  sim::setClock(104.8);
  sim::press(platform::kLeftMouseDown);
  sim::setClock(105.0);
  EXPECT_NEAR(sinceOther(), 0.2, 1e-9);
  EXPECT_EQ(sim::ageReads(), 4);
  sim::press(platform::kOtherMouseDown);
  EXPECT_EQ(sinceOther(), 0.0);
  sim::reset();
  sim::setClock(7.0);
  EXPECT_GE(sinceOther(), 7.0) << "nothing pressed yet: at least now";
}

}  // namespace

// The modifier-change queue and the press clock that the Linux and Windows input threads share.
#include "platform/input_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/platform.h"

namespace platform::input_state {
namespace {

std::vector<std::uint64_t> drain(State& s) {
  std::vector<std::uint64_t> taken;
  bool more = true;
  while (takeChange(s, more)) {
    taken.push_back(tickedFlags(s));
    EXPECT_EQ(more, s.count > 0);
  }
  EXPECT_FALSE(more);
  return taken;
}

TEST(InputState, ChangesAreTickedOnceEachOldestFirst) {
  State s;
  bool more = true;
  EXPECT_FALSE(takeChange(s, more));
  EXPECT_FALSE(more);
  // A repeat of the flags published last is no change: a key repeat, the other key of a pair.
  EXPECT_TRUE(publishFlags(s, kCommandFlag));
  EXPECT_FALSE(publishFlags(s, kCommandFlag));
  EXPECT_TRUE(publishFlags(s, 0));
  EXPECT_TRUE(publishFlags(s, kCommandFlag));
  ASSERT_TRUE(takeChange(s, more));
  EXPECT_TRUE(more);
  EXPECT_EQ(tickedFlags(s), kCommandFlag);
  EXPECT_EQ(drain(s), (std::vector<std::uint64_t>{0, kCommandFlag}));
  EXPECT_EQ(tickedFlags(s), kCommandFlag);  // the last change taken, until the next
}

TEST(InputState, FlagsSettledAtStartAreNoChange) {
  State s;
  settleFlags(s, kShiftFlag);  // shift held as the source starts
  EXPECT_FALSE(publishFlags(s, kShiftFlag));
  EXPECT_TRUE(publishFlags(s, 0));
  EXPECT_EQ(drain(s), (std::vector<std::uint64_t>{0}));
}

TEST(InputState, AFullQueueDropsTheOldest) {
  State s;
  const std::size_t n = s.changes.size() + 44;
  for (std::uint64_t i = 1; i <= n; ++i)
    ASSERT_TRUE(publishFlags(s, i));
  const auto taken = drain(s);
  ASSERT_EQ(taken.size(), s.changes.size());
  EXPECT_EQ(taken.front(), 45u);
  EXPECT_EQ(taken.back(), n);
  for (std::size_t i = 1; i < taken.size(); ++i)
    EXPECT_EQ(taken[i], taken[i - 1] + 1);
}

TEST(InputState, ChangesFromAnotherThreadArriveInOrder) {
  State s;
  constexpr std::uint64_t kChanges = 200;  // fewer than the queue holds: none may be lost
  std::thread input([&] {
    for (std::uint64_t i = 1; i <= kChanges; ++i)
      publishFlags(s, i);
  });
  std::vector<std::uint64_t> taken;
  bool more;
  while (taken.size() < kChanges)
    if (takeChange(s, more)) taken.push_back(tickedFlags(s));
  input.join();
  for (std::uint64_t i = 0; i < kChanges; ++i)
    ASSERT_EQ(taken[i], i + 1);
}

TEST(InputState, SecondsSinceTheLatestPressOfAType) {
  State s;
  stamp(s, Press::key, 5.0);
  stamp(s, Press::left, 6.8);
  stamp(s, Press::key, 6.0);  // the latest counts
  const struct {
    std::uint32_t type;
    double age;
  } cases[] = {
      {kKeyDown, 1.0},        {kLeftMouseDown, 0.2},
      {kRightMouseDown, 7.0},             // never pressed: as old as the clock
      {kOtherMouseDown, 7.0}, {12, 7.0},  // a type no source stamps
  };
  for (const auto& c : cases)
    EXPECT_NEAR(secondsSince(s, c.type, 7.0), c.age, 1e-9) << c.type;
}

}  // namespace
}  // namespace platform::input_state

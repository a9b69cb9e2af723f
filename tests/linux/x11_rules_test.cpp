#include <gtest/gtest.h>

#include "platform/linux/window_sources/desktop_entry.h"
#include "platform/linux/x11/connection.h"

namespace {

namespace x11 = platform::x11;
namespace desktop_entry = platform::desktop_entry;

TEST(Flags, XModifiersMapToTheEventFlagLayout) {
  x11::ModifierBits bits;  // Xvfb's default map: Alt is Mod1, Super is Mod4
  struct Case {
    unsigned state;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {0, 0},
      {ShiftMask, 0x20000},
      {ControlMask, 0x40000},
      {Mod1Mask, 0x80000},
      {Mod4Mask, 0x100000},
      {LockMask | Mod2Mask | Mod4Mask, 0x100000},  // caps and num lock are not keys we watch
      {ShiftMask | ControlMask | Mod1Mask | Mod4Mask, 0x1e0000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(x11::flagsFromState(c.state, bits), c.flags) << c.state;
  // A keymap that puts Super on Mod3.
  bits.super = Mod3Mask;
  EXPECT_EQ(x11::flagsFromState(Mod3Mask, bits), 0x100000u);
  EXPECT_EQ(x11::flagsFromState(Mod4Mask, bits), 0u);
}

TEST(WindowList, LayersAndWhatIsNotOnScreen) {
  const x11::WindowAtoms a{1, 2, 3, 4, 10, 11, 12};
  struct Case {
    const char* name;
    x11::ClientFacts f;
    std::optional<std::int64_t> layer;
  };
  const Case cases[] = {
      {"untyped", {true, false, {}, {}, {}, {}}, 0},
      {"normal on the current desktop", {true, false, {1}, {}, 2, 2}, 0},
      {"dialog on all desktops", {true, false, {2}, {}, 0xFFFFFFFF, 1}, 0},
      {"another desktop", {true, false, {1}, {}, 1, 2}, std::nullopt},
      {"not viewable", {false, false, {1}, {}, {}, {}}, std::nullopt},
      {"override-redirect", {true, true, {}, {}, {}, {}}, std::nullopt},
      {"hidden", {true, false, {1}, {10}, {}, {}}, std::nullopt},
      {"kept above", {true, false, {1}, {11}, {}, {}}, 3},
      {"kept below", {true, false, {1}, {12}, {}, {}}, -20},
      {"dock", {true, false, {3}, {}, {}, {}}, 20},
      {"utility", {true, false, {99}, {}, {}, {}}, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(x11::layerOf(c.f, a), c.layer) << c.name;
}

TEST(DesktopEntry, ReadsNameAndWmClassOfTheMainGroup) {
  const auto e =
      desktop_entry::parse("debian-xterm",
                           "# comment\r\n[Desktop Entry]\r\nName = XTerm\r\n"
                           "StartupWMClass=XTerm\r\n[Desktop Action new]\r\nName=New\r\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, "debian-xterm");
  EXPECT_EQ(e->name, "XTerm");
  EXPECT_EQ(e->startupWmClass, "XTerm");
  EXPECT_FALSE(desktop_entry::parse("x", "[Other]\nName=No\n"));
}

}  // namespace

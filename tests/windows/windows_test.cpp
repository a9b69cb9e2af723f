// The Windows backend's rules that need no other application: which window classes are text
// controls, and how a control's selection range is cut out of its text.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/windows/access.h"
#include "platform/windows/uia.h"
#include "platform/windows/worker.h"

namespace {

using platform::access::EditClass;

TEST(Edit, ClassesAreRecognisedByName) {
  const struct {
    const wchar_t* name;
    EditClass kind;
  } cases[] = {
      {L"Edit", EditClass::edit},
      {L"EDIT", EditClass::edit},
      {L"RichEdit", EditClass::richEdit},
      {L"RichEdit20W", EditClass::richEdit},
      {L"RICHEDIT50W", EditClass::richEdit},
      {L"ListBox", EditClass::none},
      {L"Edit2", EditClass::none},
      {L"", EditClass::none},
      {L"Rich", EditClass::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::access::editClass(c.name), c.kind) << platform::win::narrow(c.name);
}

TEST(Edit, SelectionIsCutOutInTheControlsPositions) {
  const std::wstring lines = L"one\r\ntwo\r\nthree";
  const struct {
    const char* what;
    std::wstring_view text;
    unsigned start, end;
    EditClass kind;
    const wchar_t* expected;
  } cases[] = {
      {"a word", L"plain edit: Grüße", 12, 17, EditClass::edit, L"Grüße"},
      {"nothing selected", L"abc", 1, 1, EditClass::edit, L""},
      {"a reversed range", L"abc", 2, 1, EditClass::edit, L""},
      {"past the end: the text changed", L"abc", 1, 9, EditClass::edit, L""},
      // An Edit counts CR and LF; a RichEdit counts the paragraph break once.
      {"edit across a line break", lines, 1, 7, EditClass::edit, L"ne\ntw"},
      {"rich edit across a paragraph break", lines, 1, 6, EditClass::richEdit, L"ne\ntw"},
      {"rich edit after two breaks", lines, 8, 13, EditClass::richEdit, L"three"},
      {"edit after two breaks", lines, 10, 15, EditClass::edit, L"three"},
      {"the break alone, as LF", lines, 3, 4, EditClass::richEdit, L"\n"},
      {"a lone CR becomes LF", L"a\rb", 0, 3, EditClass::richEdit, L"a\nb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::access::selectedPart(c.text, c.start, c.end, c.kind), c.expected) << c.what;
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
  const wchar_t text[] = {L'a', 0xD800, L'b', 0xD83D, 0xDE00, 0};
  EXPECT_EQ(platform::win::narrow(text),
            "a\xEF\xBF\xBD"
            "b\xF0\x9F\x98\x80");
}

// A task that blocks (a call into a hung application) costs its caller the wait up to the
// deadline, and no later caller anything until it has finished; then the worker serves again.
TEST(Worker, ATaskPastItsDeadlineBlocksNoLaterCaller) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> started{false};
  platform::win::Worker w([&] { started = true; });
  int value = 0;
  EXPECT_TRUE(w.run([&] { value = 1; }, Clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(started);
  EXPECT_EQ(value, 1);

  std::mutex m;
  std::condition_variable cv;
  bool release = false, finished = false;
  const auto hung = [&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    finished = true;
    cv.notify_all();
  };
  EXPECT_FALSE(w.run(hung, Clock::now() + std::chrono::milliseconds(20)));
  EXPECT_TRUE(w.busy());
  bool ran = false;
  EXPECT_FALSE(w.run([&] { ran = true; }, Clock::now() + std::chrono::seconds(30)))
      << "refused at once while the earlier task runs";
  {
    std::unique_lock lock(m);
    release = true;
    cv.notify_all();
    cv.wait(lock, [&] { return finished; });
  }
  while (w.busy())  // the worker's own bookkeeping after the task returned
    std::this_thread::yield();
  EXPECT_TRUE(w.run([&] { ran = true; }, Clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(ran);
}

// The method tables as the published IDL orders them: a method in the wrong slot calls another
// method of the same object in another application.
TEST(Uia, MethodsSitInTheirIdlSlots) {
  using namespace platform::uia;
  const auto slot = [](auto member) {
    // Itanium C++ ABI (mingw-w64's g++): a virtual member pointer holds 1 + the byte offset of
    // its slot in the table.
    struct Repr {
      std::ptrdiff_t ptr, adj;
    };
    Repr r;
    static_assert(sizeof member == sizeof r);
    std::memcpy(&r, &member, sizeof r);
    return static_cast<int>((r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
  };
  // IUnknown takes slots 0 to 2.
  EXPECT_EQ(slot(&IUIAutomation::GetFocusedElement), 8);
  EXPECT_EQ(slot(&IUIAutomationElement::GetCurrentPatternAs), 14);
  EXPECT_EQ(slot(&IUIAutomationElement::get_CurrentProcessId), 20);
  EXPECT_EQ(slot(&IUIAutomationElement::get_CurrentIsPassword), 35);
  EXPECT_EQ(slot(&IUIAutomationTextPattern::GetSelection), 5);
  EXPECT_EQ(slot(&IUIAutomationTextRangeArray::get_Length), 3);
  EXPECT_EQ(slot(&IUIAutomationTextRangeArray::GetElement), 4);
  EXPECT_EQ(slot(&IUIAutomationTextRange::GetText), 12);
}

TEST(Text, LineBreaksBecomeLineFeeds) {
  EXPECT_EQ(platform::access::withLineFeeds(L"a\r\nb\rc\nd\r"), L"a\nb\nc\nd\n");
}

}  // namespace

// The Windows backend's rules that need no other application: which window classes are text
// controls, and how a control's selection range is cut out of its text.
#include <gtest/gtest.h>

#include "platform/windows/access.h"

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

}  // namespace

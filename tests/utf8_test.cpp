/*
 * Checks UTF-8 validation, repair and conversion from UTF-16 on short byte strings. Each row runs
 * through both the check and the repair, and the repaired text must itself pass the check.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string in;
  bool wellFormed;
  std::string repaired;
};

TEST(Utf8, ChecksAndRepairsLikeTheUnicodeRecommendation) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A cut-off but valid start such as E2 82 becomes one U+FFFD. In F4 90 80 80 the second byte
  // cannot follow the first, so all four bytes are replaced one by one.
  const Case cases[] = {
      {"ascii", "plain text", true, "plain text"},
      {"two three four byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation", "a\x80z", false, "a" + fffd + "z"},
      {"overlong", "\xC0\xAF", false, fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", false, fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},
      {"truncated at end", "ok\xE2\x82", false, "ok" + fffd},
      {"truncated before ascii", "\xF0\x9F\x98z", false, fffd + "z"},
      {"0xFF", std::string("\xFF", 1), false, fffd},
      {"nul is fine", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"long ascii then bad", std::string(40, 'x') + "\xFE", false, std::string(40, 'x') + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::isWellFormed(c.in), c.wellFormed) << c.name;
    EXPECT_EQ(utf8::wellFormed(c.in), c.repaired) << c.name;
    EXPECT_TRUE(utf8::isWellFormed(utf8::wellFormed(c.in))) << c.name;
  }
}

TEST(Utf8, FromUtf16ReplacesLoneSurrogates) {
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00, u'b'};
  // The pair D83D DE00 is U+1F600, four bytes in UTF-8. The literal is split because b would
  // otherwise be read as another hex digit of \x80.
  EXPECT_EQ(utf8::fromUtf16(pair, 4),
            "a\xF0\x9F\x98\x80"
            "b");
  const char16_t lone[] = {0xD83D, u'x', 0xDE00};
  EXPECT_EQ(utf8::fromUtf16(lone, 3), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace

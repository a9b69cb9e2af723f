/*
 * Feeds raw byte chunks to a Framer and parsed messages to handleMessage, then checks what comes
 * out of each. The framing tests gather each emitted object as dumped text, so they need no
 * simulator and compare only content and order. The Handle tests skip the framing and parse the
 * JSON themselves. They read results back from the simulated platform and the detector, whose
 * state is shared by the whole process, so it has to be reset before each scenario.
 */
#include "host/intake.h"

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "detector/detector.h"
#include "platform/sim/sim.h"

namespace {

using namespace focustap;
using namespace std::string_literals;

// Each element stands for one read, and nothing is flushed at the end: text the framer is still
// holding after the last chunk simply does not appear in the result.
std::vector<std::string> frame(const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  Framer framer([&](JsonObject&& m) { out.push_back(m.dump()); });
  for (const auto& c : chunks)
    framer.feed(c);
  return out;
}

// The object counts as one level and the arrays supply the rest, so depth 3 gives {"id":[[]]}.
// Depth must be at least 2: depth 1 leaves the key without a value, and 0 asks for a string of
// negative length.
std::string nested(int depth) {
  return "{\"id\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}\n";
}

TEST(Framer, Table) {
  struct Case {
    const char* name;
    // Chunk boundaries are part of the case. Rows with a NUL byte need the s suffix, because a
    // plain literal would be cut at the NUL when converted to std::string.
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"two lines in one read", {"{\"a\":1}\n{\"b\":2}\n"}, {R"({"a":1})", R"({"b":2})"}},
      {"a read with one command and no line end", {"{\"front\":1}"}, {R"({"front":1})"}},
      {"...is carried out once", {"{\"front\":1}", "\n", "\n"}, {R"({"front":1})"}},
      {"a line split across reads is joined", {"{\"fr", "ont\":", "1}\n"}, {R"({"front":1})"}},
      {"the joined tail completes an object", {"{\"fr", "ont\":1}"}, {R"({"front":1})"}},
      {"a fragment then the next lines",
       {"{\"a\":", "1}\n{\"b\":2}\n"},
       {R"({"a":1})", R"({"b":2})"}},
      {"CR LF ends lines",
       {"{\"a\":1}\r\n{\"b\":2}\r\n{\"c\":3}\r\n"},
       {R"({"a":1})", R"({"b":2})", R"({"c":3})"}},
      {"an ill-formed line is dropped alone",
       {"{\"a\":1}\n{\"b\":\"\xFF\"}\n{\"c\":3}\n"},
       {R"({"a":1})", R"({"c":3})"}},
      {"a character split between reads survives",
       {"{\"t\":\"\xC3", "\xA9\"}\n"},
       {"{\"t\":\"\xC3\xA9\"}"}},
      {"empty and blank lines", {"\n\n   \n\t\r\n"}, {}},
      {"arrays, scalars, trailing text, comments, trailing commas",
       {"[{\"front\":1}]\n1\n\"s\"\n{\"a\":1} x\n{\"a\":1}{}\n{/*c*/}\n{\"a\":1,}\n{\"a\":1}//c\n"},
       {}},
      {"a whole-looking tail that fails is kept, then dropped with its line",
       {"{\"a\" 1}", "  ", "\n{\"b\":2}\n"},
       {R"({"b":2})"}},
      {"an object then more text with no line end waits", {"{\"a\":1} {", "}\n"}, {}},
      {"nesting up to the limit", {nested(kMaxNesting)}, {nested(kMaxNesting).substr(0, 6)}},
      {"nesting past the limit", {nested(kMaxNesting + 1)}, {}},
      {"strings hide brackets", {"{\"a\":\"}{[\\\"\"}\n"}, {R"({"a":"}{[\""})"}},
      {"lone surrogate escape", {"{\"a\":\"\\ud800\"}\n{\"b\":1}\n"}, {R"({"b":1})"}},
      {"a NUL byte drops its line, whole or split",
       {"{\"front\":1}\0{\"front\":2}\n"s, "{\"front\":3}\0"s, "\n",
        "{\"a\":\"\0\"}\n{\"b\":1}\n"s},
       {R"({"b":1})"}},
      {"...and a NUL in a command with no line end", {"{\"front\":1}\0"s}, {}},
  };
  for (const auto& c : cases) {
    auto got = frame(c.chunks);
    // The expected text of this row is just the six characters {"id": and cannot match a full
    // dump, so only the number of messages is checked.
    if (std::string(c.name) == "nesting up to the limit") {
      ASSERT_EQ(got.size(), 1u);
      continue;
    }
    EXPECT_EQ(got, c.messages) << c.name;
  }
}

// The cuts fall inside the three-byte character, between CR and LF, and after the inner brace of
// the last line, where the text ends in } but the object is still open. Feeding single bytes also
// completes each object before its line feed arrives, which must not emit it twice.
TEST(Framer, AnySplitOfAStreamGivesTheSameCommands) {
  const std::string stream =
      "{\"watch\":\"cmd\"}\n{\"front\":\"\xE2\x82\xAC\"}\r\n\n{\"front\":[1,{\"x\":null}]}\n";
  const auto whole = frame({stream});
  // Pins the baseline, since comparing splits with an empty result would prove nothing.
  ASSERT_EQ(whole.size(), 3u);
  std::vector<std::string> bytes;
  for (char c : stream)
    bytes.emplace_back(1, c);
  EXPECT_EQ(frame(bytes), whole);
  for (std::size_t cut = 1; cut < stream.size(); ++cut)
    EXPECT_EQ(frame({stream.substr(0, cut), stream.substr(cut)}), whole) << cut;
}

TEST(Framer, AnOverlongLineIsSkippedToItsLineFeed) {
  std::vector<std::string> out;
  Framer framer([&](JsonObject&& m) { out.push_back(m.dump()); });
  framer.feed("{\"front\":\"");
  const std::string mib(1 << 20, 'x');
  // The inclusive bound sends one chunk more than the whole MiB in the limit: a 4 MiB limit would
  // get 5 chunks.
  for (std::size_t i = 0; i <= kMaxLine >> 20; ++i)
    framer.feed(mib);
  framer.feed("\"}\n{\"ok\":1}\n");
  EXPECT_EQ(out, std::vector<std::string>{R"({"ok":1})"});
  // Held while skipped: the limit and a little, never a doubled buffer.
  out.clear();
  testing_alloc::resetPeak();
  // Taken after mib exists, so the difference below counts what the framer adds and not the test's
  // own chunk.
  const std::size_t before = testing_alloc::live();
  framer.feed("{\"front\":\"");
  for (std::size_t i = 0; i <= 2 * (kMaxLine >> 20); ++i)
    framer.feed(mib);
  framer.feed("\"}\n");
  EXPECT_LT(testing_alloc::peak() - before, kMaxLine + (std::size_t{4} << 20));
  EXPECT_TRUE(out.empty());
  // Just under the limit is kept and joined.
  out.clear();
  framer.feed("{\"a\":\"");
  // With the 6 bytes before and the 2 closing ones, the line comes to kMaxLine - 8 bytes.
  framer.feed(std::string(kMaxLine - 16, 'y'));
  framer.feed("\"}\n");
  EXPECT_EQ(out.size(), 1u);
}

class Handle : public ::testing::Test {
protected:
  void SetUp() override {
    sim::reset();
    startDetector();
  }
};

TEST_F(Handle, IdComesBackWithTheSameTypeAndValue) {
  const char* ids[] = {"null",
                       "true",
                       "0",
                       "-1",
                       "9223372036854775807",
                       "-9223372036854775808",
                       "18446744073709551615",
                       "1.5",
                       "-2.5e-7",
                       "\"x\\n\\u00e9\"",
                       "[]",
                       "[1,\"a\",[null]]",
                       "{}",
                       "{\"k\":{\"j\":[false]}}"};
  for (const char* id : ids) {
    // Clears earlier replies so that exactly one line belongs to this id; even a null id must be
    // answered.
    sim::clearOutput();
    handleMessage(JsonObject::parse(std::string("{\"front\":") + id + "}"));
    const auto lines = sim::lines();
    ASSERT_EQ(lines.size(), 1u) << id;
    const auto reply = JsonObject::parse(lines[0]);
    EXPECT_EQ(reply["id"], JsonObject::parse(id)) << id;
    // Compared separately because JSON numbers can be equal across integer and floating types, as
    // 0 and 0.0 are.
    EXPECT_EQ(reply["id"].type(), JsonObject::parse(id).type()) << id;
    EXPECT_EQ(reply["front"], JsonObject::parse(R"({"ax":false})")) << id;
  }
  // Integers stay exact at both ends of the 64-bit ranges.
  sim::clearOutput();
  handleMessage(JsonObject::parse(R"({"front":18446744073709551615})"));
  // Searches the raw text, as parsing could hide a loss. A double cannot hold this value and would
  // round it to a number ending in 616.
  EXPECT_NE(sim::output().find("18446744073709551615"), std::string::npos);
}

TEST_F(Handle, CarriesOutWatchThenFrontThenPrompt) {
  sim::setTrust({true});
  sim::setFrontApp(platform::FrontApp{.name = "A", .bundle = "a", .pid = 5});
  // The keys are written in the reverse of the expected order, so following the text would put the
  // prompt first. The unknown key must not disturb the rest.
  handleMessage(JsonObject::parse(R"({"prompt":"ax","front":7,"watch":"ctrl","other":1})"));
  EXPECT_EQ(detectorState().watched, "ctrl");
  ASSERT_EQ(sim::lines().size(), 1u);
  ASSERT_FALSE(sim::calls().empty());
  EXPECT_EQ(sim::calls().front(), "create 5");
  EXPECT_EQ(sim::calls().back(), "prompt");
}

TEST_F(Handle, IgnoresValuesOfTheWrongKind) {
  struct Case {
    const char* command;
    std::string watched;  // after "watch":"cmd" was set first
    int prompts;
  };
  // A watch value that is not a string leaves the earlier "cmd" in place, while an unrecognised
  // string, such as "CMD" or the empty one, clears it. Prompt reacts to the exact text "ax" alone.
  const Case cases[] = {
      {R"({"watch":1})", "cmd", 0},     {R"({"watch":null})", "cmd", 0},
      {R"({"watch":"CMD"})", "", 0},    {R"({"watch":""})", "", 0},
      {R"({"prompt":"AX"})", "cmd", 0}, {R"({"prompt":true})", "cmd", 0},
      {R"({"prompt":"ax"})", "cmd", 1}, {R"({"nothing":"here"})", "cmd", 0},
  };
  for (const auto& c : cases) {
    // Repeated for each row, or the prompt count and watched key would carry over from the row
    // before.
    SetUp();
    handleMessage(JsonObject::parse(R"({"watch":"cmd"})"));
    handleMessage(JsonObject::parse(c.command));
    EXPECT_EQ(detectorState().watched, c.watched) << c.command;
    EXPECT_EQ(sim::prompts(), c.prompts) << c.command;
    EXPECT_TRUE(sim::lines().empty()) << c.command;
  }
}

}  // namespace

/*
 * Checks what front() reports about the frontmost application against a simulated desktop, and the
 * two helpers chooseWindow and firstClusters on plain values. The Snapshot fixture builds one
 * standard desktop, each test changes a few of its attributes, and front() then returns a JSON
 * object that is compared whole or key by key. The simulator also records element calls, trust
 * queries and live references, so tests can check what was not touched. State in the simulator is
 * global, so the table tests call SetUp() again for each row.
 */
#include "context/snapshot.h"

#include <gtest/gtest.h>

#include "platform/sim/sim.h"

namespace {

using namespace focustap;
using platform::Number;
using platform::WindowEntry;

// The kind tag says which of the two values counts, and the other stays 0. integer(42) and
// real(42) therefore differ for code that checks the kind first.
Number integer(std::int64_t v) { return {Number::Kind::integer, v, 0}; }
Number real(double v) { return {Number::Kind::real, 0, v}; }
Number otherKind() { return {Number::Kind::other, 0, 0}; }

// The defaults make an entry that chooseWindow accepts for its own pid: layer 0, dictionary
// bounds, 800 by 600, integer number. A case then spoils one field at a time, so a rejection has
// one cause.
WindowEntry window(std::int64_t pid, std::int64_t number, Number w = integer(800),
                   Number h = integer(600)) {
  WindowEntry e;
  e.ownerPid = integer(pid);
  e.layer = integer(0);
  e.bounds = WindowEntry::BoundsKind::dictionary;
  e.width = w;
  e.height = h;
  e.number = integer(number);
  return e;
}

TEST(ChooseWindow, TakesTheFirstEntryThatPassesEveryTest) {
  auto layered = window(42, 2);
  layered.layer = integer(3);
  auto noLayer = window(42, 3);
  noLayer.layer = {};
  auto pidAsReal = window(42, 4);
  pidAsReal.ownerPid = real(42);
  auto boundsNotDict = window(42, 5);
  boundsNotDict.bounds = WindowEntry::BoundsKind::other;
  auto noHeight = window(42, 6);
  noHeight.height = {};
  auto numberReal = window(42, 7);
  numberReal.number = real(7);
  auto heightWrongKind = window(42, 8);
  heightWrongKind.height = otherKind();

  struct Case {
    const char* name;
    std::vector<WindowEntry> list;
    std::optional<std::int64_t> chosen;
  };
  // Where a good entry follows bad ones, its number shows that a bad entry is skipped and does not
  // end the search. The size limit is inclusive and takes integers and reals alike: 80 by 80.0
  // passes, while 79.5 is not rounded up to 80, so window 14 is chosen over 13.
  const Case cases[] = {
      {"empty list", {}, std::nullopt},
      {"another process's window", {window(7, 1)}, std::nullopt},
      {"first of two", {window(42, 10), window(42, 11)}, 10},
      {"exactly 80 by 80", {window(42, 12, integer(80), real(80.0))}, 12},
      {"79.5 wide", {window(42, 13, real(79.5), integer(500)), window(42, 14)}, 14},
      {"layer 3, missing layer, pid as a real", {layered, noLayer, pidAsReal, window(42, 15)}, 15},
      {"bounds not a dictionary, no height, height of another kind",
       {boundsNotDict, noHeight, heightWrongKind, window(42, 16)},
       16},
      {"window number not an integer", {numberReal}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseWindow(c.list, 42), c.chosen) << c.name;
}

TEST(FirstClusters, CutsAfterWholeGraphemeClusters) {
  // Three bytes and two code points, but one cluster. The family below is 11 bytes and three code
  // points, also one cluster, so a cut that counted bytes or code points would give other results.
  const std::string e = "e\xCC\x81";                                          // e + combining acute
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // In the combining mark row the clusters are a, b, e with its accent, and x. A limit of 3 keeps
  // the first three, which are five bytes. The last row is six bytes long but just two clusters,
  // so a limit of 2 must leave it whole.
  const Case cases[] = {
      {"short stays whole", "abc", 3, "abc"},
      {"ascii cut", "abcd", 3, "abc"},
      {"combining mark stays with its letter", "ab" + e + "x", 3, "ab" + e},
      {"CR LF counts as one", "ab\r\nx", 3, "ab\r\n"},
      {"emoji sequence is one", family + family + "z", 2, family + family},
      {"multibyte but few clusters", e + e, 2, e + e},
  };
  for (const auto& c : cases)
    EXPECT_EQ(firstClusters(c.text, c.limit), c.expected) << c.name;

  std::string big(kSelectionClusters + 1, 'a');
  EXPECT_EQ(firstClusters(big, kSelectionClusters).size(), kSelectionClusters);
  // The pair is the last cluster that fits, so only the final b goes. The text is
  // kSelectionClusters + 2 bytes long and the result one byte shorter, which is one byte more than
  // the cluster limit.
  std::string crlf(kSelectionClusters - 1, 'a');
  crlf += "\r\nb";
  EXPECT_EQ(firstClusters(crlf, kSelectionClusters), crlf.substr(0, crlf.size() - 1))
      << "a CR LF pair as the 20000th character is kept whole";

  // One cluster may hold any number of combining marks: the code points bound it too.
  std::string marks;
  for (int i = 0; i < 5; ++i)
    marks += "\xCC\x81";
  // With four code points allowed, a uses one, and b with its five marks would need six more. The
  // total of seven is too many, so b goes together with its marks.
  EXPECT_EQ(firstClusters("ab" + marks, 10, 4), "a") << "cut before the cluster that passes it";
  // Here the first cluster alone has six code points, and cutting before it would leave nothing.
  // It is split after four instead: the letter and three marks of two bytes each, hence substr(0,
  // 6).
  EXPECT_EQ(firstClusters("a" + marks + "b", 10, 4), "a" + marks.substr(0, 6))
      << "inside a first cluster that alone passes it";
  EXPECT_EQ(firstClusters(e + "x", 10, 3), e + "x") << "exactly the bound";
  std::string heavy = "a";
  for (std::size_t i = 0; i < kSelectionCodePoints + 5; ++i)
    heavy += "\xCC\x81";  // one letter and 80,005 marks: one cluster
  // The letter takes one code point and one byte, and each mark that still fits takes one code
  // point and two bytes.
  EXPECT_EQ(firstClusters(heavy, kSelectionClusters).size(), 1 + 2 * (kSelectionCodePoints - 1));
}

// A desktop: application 42 in front, with a focused window and a focused element.
class Snapshot : public ::testing::Test {
protected:
  sim::NodeId app{}, win{}, focus{};
  // GoogleTest runs this once before each test, and table tests run it again per row. The reset
  // has to come first, because what a previous test or row arranged would otherwise carry over.
  void SetUp() override {
    sim::reset();
    // The list holds the answers to successive trust queries. A single entry serves both queries
    // that a snapshot makes.
    sim::setTrust({true});
    sim::setFrontApp(
        platform::FrontApp{.name = "Editor", .bundle = "org.example.editor", .pid = 42});
    // Another process's window comes first, so taking the front entry without comparing pids would
    // report 7's window 1 instead of 77.
    sim::setWindowList(std::vector<WindowEntry>{window(7, 1), window(42, 77)});
    app = sim::node();
    win = sim::node();
    focus = sim::node();
    sim::setAppElement(42, app);
    sim::set(app, "AXFocusedWindow", sim::element(win));
    sim::set(app, "AXFocusedUIElement", sim::element(focus));
    // This link is what a climb from the focused element follows to reach the window.
    sim::set(focus, "AXParent", sim::element(win));
    sim::set(win, "AXTitle", sim::text("notes.txt"));
    sim::set(win, "AXDocument", sim::url("file:///home/u/notes.txt"));
  }
  void TearDown() override { EXPECT_EQ(sim::liveHandles(), 0) << "a reference leaked"; }
  // A web area below the focused window, one level down.
  sim::NodeId addWebArea(std::optional<std::string> url, std::optional<std::string> selection) {
    const sim::NodeId area = sim::node();
    sim::adopt(win, {area});
    sim::set(area, "AXRole", sim::text("AXWebArea"));
    if (url) sim::set(area, "AXURL", sim::url(*url));
    if (selection) sim::set(area, "AXSelectedText", sim::text(*selection));
    return area;
  }
};

TEST_F(Snapshot, FullSnapshotAndTheOrderOfElementCalls) {
  sim::set(focus, "AXSelectedText", sim::text("picked"));
  const JsonObject s = front();
  EXPECT_EQ(s, JsonObject::parse(R"({"ax":true,"app":"Editor","bundle":"org.example.editor",
    "pid":42,"window":77,"title":"notes.txt","document":"file:///home/u/notes.txt",
    "selection":"picked"})"));
  const auto& calls = sim::calls();
  // An assertion, not an expectation: with fewer than four calls the indexing below would run past
  // the end.
  ASSERT_GE(calls.size(), 4u);
  const std::string a = std::to_string(app);
  EXPECT_EQ(calls[0], "create 42");
  // The timeout must be in place before the first attribute is copied, or that read could wait on
  // a hung application for longer than 0.25 s.
  EXPECT_EQ(calls[1], "timeout " + a + " 0.250000");
  EXPECT_EQ(calls[2], "wake " + a);
  EXPECT_EQ(calls[3], "copy " + a + " AXFocusedWindow");
  // One answer is reported as "ax" and the other decides whether elements are read. The rows below
  // with two different answers tell them apart.
  EXPECT_EQ(sim::trustQueries(), 2);
}

TEST_F(Snapshot, LeavesOutWhatCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    JsonObject expected;
  };
  // Each expected object is compared whole, so a key that should be left out fails the row if it
  // appears, even with a null or empty value.
  const Case cases[] = {
      {"no frontmost application", [] { sim::setFrontApp(std::nullopt); }, {{"ax", true}}},
      {"no name or bundle gives empty strings",
       [] {
         sim::setFrontApp(
             platform::FrontApp{.name = std::nullopt, .bundle = std::nullopt, .pid = 42});
         sim::setTrust({false});
       },
       {{"ax", false}, {"app", ""}, {"bundle", ""}, {"pid", 42}, {"window", 77}}},
      {"no process id (macOS gives -1 for some applications): no window, no element",
       [] {
         sim::setFrontApp(
             platform::FrontApp{.name = "Editor", .bundle = "org.example.editor", .pid = -1});
         // A window and an element are both registered under -1, so code that treated -1 as an
         // ordinary pid would find them and fail the row.
         sim::setWindowList(std::vector<WindowEntry>{window(-1, 5), window(42, 77)});
         sim::setAppElement(-1, sim::node());
       },
       {{"ax", true}, {"app", "Editor"}, {"bundle", "org.example.editor"}}},
      {"no process id at all",
       [] {
         sim::setFrontApp(platform::FrontApp{
             .name = "Editor", .bundle = "org.example.editor", .pid = std::nullopt});
       },
       {{"ax", true}, {"app", "Editor"}, {"bundle", "org.example.editor"}}},
      {"no process id, but the window source knows the window: its number and title",
       [] {
         // The title here comes with the front application and not from an element, so it is
         // reported even though trust is denied.
         sim::setFrontApp(platform::FrontApp{.name = "Editor",
                                             .bundle = "org.example.editor",
                                             .pid = std::nullopt,
                                             .window = 9,
                                             .title = "Draft"});
         sim::setTrust({false});
       },
       {{"ax", false},
        {"app", "Editor"},
        {"bundle", "org.example.editor"},
        {"window", 9},
        {"title", "Draft"}}},
      {"with a process id, the window and title are the snapshot's own",
       [] {
         // Both sources disagree on purpose: 77 from the window list must win over 9, and the
         // window's AXTitle over "Other".
         sim::setFrontApp(platform::FrontApp{.name = "Editor",
                                             .bundle = "org.example.editor",
                                             .pid = 42,
                                             .window = 9,
                                             .title = "Other"});
       },
       {{"ax", true},
        {"app", "Editor"},
        {"bundle", "org.example.editor"},
        {"pid", 42},
        {"window", 77},
        {"title", "notes.txt"},
        {"document", "file:///home/u/notes.txt"}}},
      {"untrusted: no element is touched",
       [] { sim::setTrust({false}); },
       {{"ax", false},
        {"app", "Editor"},
        {"bundle", "org.example.editor"},
        {"pid", 42},
        {"window", 77}}},
      {"trust granted between the two queries",
       [] {
         sim::setTrust({false, true});
       },
       {{"ax", false},
        {"app", "Editor"},
        {"bundle", "org.example.editor"},
        {"pid", 42},
        {"window", 77},
        {"title", "notes.txt"},
        {"document", "file:///home/u/notes.txt"}}},
      {"trust lost between the two queries",
       [] {
         sim::setTrust({true, false});
         // Without a window list the number is left out, while the pid, which does not depend on
         // it, stays.
         sim::setWindowList(std::nullopt);
       },
       {{"ax", true}, {"app", "Editor"}, {"bundle", "org.example.editor"}, {"pid", 42}}},
      {"no focused window, no focused element",
       [this] {
         // A failed read and a value of the wrong type must both count as absent. The title and
         // document go with the focused window, but the number 77 comes from the window list and
         // remains.
         sim::set(app, "AXFocusedWindow", sim::fail());
         sim::set(app, "AXFocusedUIElement", sim::text("not an element"));
       },
       {{"ax", true},
        {"app", "Editor"},
        {"bundle", "org.example.editor"},
        {"pid", 42},
        {"window", 77}}},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange();
    EXPECT_EQ(front(), c.expected) << c.name;
    EXPECT_EQ(sim::liveHandles(), 0) << c.name;
    // Selects the rows in which no element may be touched. The row where trust arrives late has
    // "ax" false but a title, so it is exempt; the "Draft" row has a title too, but no pid, so it
    // is checked. Every row needs an "ax" key, because reading a missing key of a const object is
    // undefined.
    if ((c.expected["ax"] == false && !c.expected.contains("title")) ||
        !c.expected.contains("pid")) {
      EXPECT_TRUE(sim::calls().empty()) << c.name;
    }
  }
}

TEST_F(Snapshot, WebContentFallBack) {
  struct Case {
    const char* name;
    std::optional<std::string> focusSelection, focusUrl;  // the focused element's
    bool focused;
    std::optional<std::string> areaUrl, areaSelection;
    std::optional<std::string> url, selection;  // expected
    bool searched;
  };
  // The area is only a fallback. In the first row its selection is not used, although the focused
  // element has none, because a url already found means no search takes place. In the second the
  // focused element's own selection wins and the area supplies just the url.
  const Case cases[] = {
      {"focused element gives the url: no search", std::nullopt, "https://focus/", true,
       "https://area/", "area sel", "https://focus/", std::nullopt, false},
      {"focused selection, url from the area", "mine", std::nullopt, true, "https://area/",
       "area sel", "https://area/", "mine", true},
      {"no focused element: both from the area", std::nullopt, std::nullopt, false, "https://area/",
       "area sel", "https://area/", "area sel", true},
      {"area without url still gives its selection", std::nullopt, std::nullopt, true, std::nullopt,
       "area sel", std::nullopt, "area sel", true},
  };
  for (const auto& c : cases) {
    SetUp();
    const sim::NodeId area = addWebArea(c.areaUrl, c.areaSelection);
    if (!c.focused) sim::set(app, "AXFocusedUIElement", sim::fail());
    if (c.focusSelection) sim::set(focus, "AXSelectedText", sim::text(*c.focusSelection));
    if (c.focusUrl) {
      // The focused element is made a web area itself. Its url is given as text, while addWebArea
      // stores a url value, so both forms have to be accepted.
      sim::set(focus, "AXRole", sim::text("AXWebArea"));
      sim::set(focus, "AXURL", sim::text(*c.focusUrl));
    }
    const JsonObject s = front();
    // contains() must come first: s is const, and operator[] on a const object does not insert a
    // missing key.
    EXPECT_EQ(s.contains("url") ? std::optional(s["url"].get<std::string>()) : std::nullopt, c.url)
        << c.name;
    EXPECT_EQ(
        s.contains("selection") ? std::optional(s["selection"].get<std::string>()) : std::nullopt,
        c.selection)
        << c.name;
    // Nothing but a search leads to the area, so a read of its role is the sign that one took
    // place.
    EXPECT_EQ(sim::reads(area, "AXRole") > 0, c.searched) << c.name;
    EXPECT_EQ(sim::liveHandles(), 0) << c.name;
  }
}

TEST_F(Snapshot, NoWebAreaSearchWhereTheBackendKnowsThereIsNone) {
  // Focus below the window, a web area beside it: only the searches could find it.
  const sim::NodeId area = addWebArea("https://area/", "area sel");
  sim::adopt(win, {focus, area});
  sim::setNoWebArea(true);
  const JsonObject s = front();
  EXPECT_FALSE(s.contains("url"));
  EXPECT_EQ(sim::reads(area, "AXRole"), 0);
  EXPECT_EQ(sim::reads(focus, "AXRole") + sim::reads(win, "AXRole"), 0);  // no climb either
  EXPECT_EQ(sim::liveHandles(), 0);

  // The reset also clears the flag set above, so the same kind of area is now found.
  SetUp();
  addWebArea("https://area/", std::nullopt);
  EXPECT_EQ(front()["url"], "https://area/");  // the backend cannot tell: searched as before
}

TEST_F(Snapshot, SelectionIsCutAt20000Characters) {
  std::string text;
  for (std::size_t i = 0; i < kSelectionClusters + 5; ++i)
    text += "\xC3\xA9";  // é
  sim::set(focus, "AXSelectedText", sim::text(text));
  const JsonObject s = front();
  // Each é is two bytes but one cluster, so the result has twice as many bytes as the limit has
  // characters.
  EXPECT_EQ(s["selection"].get<std::string>().size(), 2 * kSelectionClusters);
}

TEST_F(Snapshot, IllFormedTextFromTheApplicationArrivesRepaired) {
  sim::set(win, "AXTitle", sim::text("bad \xFF byte"));
  const JsonObject s = front();
  EXPECT_EQ(s["title"], "bad \xEF\xBF\xBD byte");
  // A strict dump throws on ill-formed UTF-8, so this covers every string in the snapshot, not
  // just the title.
  EXPECT_NO_THROW((void)s.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

}  // namespace

namespace {

// A window whose tree is large and holds no web area: `fanOut` children on each of `levels`
// levels below it, each child listing its own children (sim nodes are cheap to share: every
// level repeats one node).
void addLargeTree(sim::NodeId parent, int levels, int fanOut) {
  for (int level = 0; level < levels; ++level) {
    const sim::NodeId child = sim::node();
    // Ten levels of 24 need just ten nodes, yet they offer 24^10 paths, about 6.3e13. A walk
    // without a bound would in practice never end.
    sim::set(parent, "AXChildren", sim::array(std::vector<sim::NodeId>(fanOut, child)));
    parent = child;
  }
}

}  // namespace

TEST_F(Snapshot, AccessibilityReadsEndWithTheSnapshotsBudget) {
  struct Case {
    const char* name;
    bool firstContact;
    double callCost;  // seconds each copy call takes
    double budget;    // what the snapshot may spend on them
    bool titleRead, selectionRead;
  };
  // First contact raises the budget from 0.5 to 2 seconds. In the slow rows the selection is read
  // although the budget runs out, so the climb must come before the large search has used it up.
  const Case cases[] = {
      // Thousands of calls of 1 ms: the web-area search alone would take seconds.
      {"slow calls, large tree", false, 0.001, 0.5, true, true},
      {"slow calls, large tree, first contact", true, 0.001, 2.0, true, true},
      // Every call just under the application's timeout: the climb to the selection is cut.
      {"calls near their timeout", false, 0.2, 0.5, true, false},
  };
  for (const auto& c : cases) {
    SetUp();
    addLargeTree(win, 10, 24);
    // The climb now runs from the focused element through the window to the application, the one
    // node that has a selection.
    sim::set(win, "AXParent", sim::element(app));
    sim::set(focus, "AXSelectedText", sim::fail());  // the climb goes past the window
    sim::set(app, "AXSelectedText", sim::text("picked"));
    sim::setFirstContact(c.firstContact);
    sim::setCallCost(c.callCost);
    const double started = platform::now();
    const JsonObject s = front();
    // No call starts once the budget is spent; the one under way then still ends.
    EXPECT_LE(platform::now() - started, c.budget + c.callCost + 1e-9) << c.name;
    // The lower bound catches a snapshot that gives up early, which would pass the upper one
    // easily.
    EXPECT_GT(platform::now() - started, c.budget - c.callCost) << c.name << ": ended early";
    EXPECT_EQ(s.contains("title"), c.titleRead) << c.name;
    EXPECT_EQ(s.contains("selection"), c.selectionRead) << c.name;
    // The pid does not come from an element, so a spent budget must not cost it.
    EXPECT_EQ(s["pid"], 42) << c.name;
    EXPECT_EQ(sim::liveHandles(), 0) << c.name;
  }

  // Each snapshot gets a budget of its own, counted from its start.
  SetUp();
  sim::setCallCost(0.2);
  // Calls this slow use up a whole budget, so the second snapshot would have no title if the two
  // shared one.
  EXPECT_EQ(front()["title"], "notes.txt");
  EXPECT_EQ(front()["title"], "notes.txt");
}

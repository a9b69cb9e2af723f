/*
 * Runs the accessibility queries against a simulated element tree and checks what they return and
 * what they cost in attribute reads and element handles. A test builds nodes and gives them
 * attributes, turns one node into a real handle with handleOf, calls a query on it, then compares
 * the simulator's counters with exact expected numbers. Nodes, attributes and counters are state
 * shared by the whole simulator, so they are reset before each test and again before each case of
 * a table. Handles are often held in an inner block, so that they are released before the live
 * count is checked.
 */
#include "context/queries.h"

#include <gtest/gtest.h>

#include "platform/sim/sim.h"

namespace {

using namespace focustap;

// The node has to be registered under its number before the platform is asked for that number's
// element. Adding the node to 9000 keeps the numbers distinct, so node 3 is reached through 9003.
platform::Element handleOf(sim::NodeId n) {
  sim::setAppElement(9000 + n, n);
  return platform::createApplicationElement(9000 + n);
}

// A chain start -> parent -> ... of `length` nodes; returns them from the start upwards.
std::vector<sim::NodeId> chain(int length) {
  std::vector<sim::NodeId> nodes;
  for (int i = 0; i < length; ++i)
    nodes.push_back(sim::node());
  // The last node gets no AXParent, which is how a climb finds the end of the chain. A length of 0
  // or 1 makes no links.
  for (int i = 0; i + 1 < length; ++i)
    sim::set(nodes[i], "AXParent", sim::element(nodes[i + 1]));
  return nodes;
}

// Locals of a test body are destroyed before TearDown runs, so a handle declared there may live to
// the end of the test without counting as a leak.
class Queries : public ::testing::Test {
protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { EXPECT_EQ(sim::liveHandles(), 0) << "a reference leaked"; }
};

TEST_F(Queries, AxStringReadsTextOnceAndUrlOnTheSecondRead) {
  struct Case {
    const char* name;
    sim::Attr value;
    std::optional<std::string> expected;
    // One read is enough only when it gives non-empty text. Everything else costs a second read,
    // as a URL, and there an empty value counts as present while empty text does not.
    int copies;
  };
  const Case cases[] = {
      {"non-empty text", sim::text("  spaces kept  "), "  spaces kept  ", 1},
      {"url", sim::url("https://example.org/a b"), "https://example.org/a b", 2},
      {"empty url is present", sim::url(""), "", 2},
      {"empty text", sim::text(""), std::nullopt, 2},
      {"number", sim::other(), std::nullopt, 2},
      {"no value", sim::none(), std::nullopt, 2},
      {"failed read", sim::fail(), std::nullopt, 2},
      {"element", sim::element(0), std::nullopt, 2},
  };
  for (const auto& c : cases) {
    sim::reset();
    const sim::NodeId n = sim::node();
    sim::set(n, "AXTitle", c.value);
    {
      const auto e = handleOf(n);
      EXPECT_EQ(axString(e, "AXTitle"), c.expected) << c.name;
    }
    EXPECT_EQ(sim::reads(n, "AXTitle"), c.copies) << c.name;
    EXPECT_EQ(sim::liveHandles(), 0) << c.name;
  }
}

TEST_F(Queries, AxElementGivesOnlyElements) {
  const sim::NodeId n = sim::node(), m = sim::node();
  sim::set(n, "AXFocusedWindow", sim::element(m));
  sim::set(n, "AXTitle", sim::text("not an element"));
  const auto e = handleOf(n);
  const Element w = axElement(e, "AXFocusedWindow");
  ASSERT_TRUE(w);
  // The two are the application handle e and the window w.
  EXPECT_EQ(sim::liveHandles(), 2);
  EXPECT_FALSE(axElement(e, "AXTitle"));
  EXPECT_FALSE(axElement(e, "AXMissing"));
  // Unlike axString, a value of the wrong type is not read a second time.
  EXPECT_EQ(sim::reads(n, "AXTitle"), 1);
}

TEST_F(Queries, SelectedTextClimbsTwelveElements) {
  struct Case {
    const char* name;
    int holder;  // index in the chain that has the selection, -1 for none
    int length;
    std::optional<std::string> expected;
    // An element without a selection costs three: two reads of its text and one of its parent. A
    // selection on the 12th element therefore costs 11 * 3 + 1 = 34. When the limit is hit the
    // total is 36, because the 12th element's parent is still read though never examined.
    int copies;  // all copy calls
  };
  const Case cases[] = {
      {"on the start element, no parent read", 0, 20, "sel", 1},
      {"on the parent", 1, 20, "sel", 2 + 1 + 1},
      {"on the 12th element", 11, 20, "sel", 11 * 3 + 1},
      {"on the 13th is out of reach", 12, 20, std::nullopt, 12 * 3},
      {"chain ends early", -1, 3, std::nullopt, 3 * 3},
  };
  for (const auto& c : cases) {
    sim::reset();
    const auto nodes = chain(c.length);
    for (int i = 0; i < c.length; ++i)
      sim::set(nodes[i], "AXSelectedText", sim::text(""));
    if (c.holder >= 0) sim::set(nodes[c.holder], "AXSelectedText", sim::text("sel"));
    {
      const auto e = handleOf(nodes[0]);
      EXPECT_EQ(selectedText(e), c.expected) << c.name;
    }
    EXPECT_EQ(sim::totalReads(), c.copies) << c.name;
    if (c.holder == 0) {
      EXPECT_EQ(sim::reads(nodes[0], "AXParent"), 0) << c.name;
    }
    EXPECT_EQ(sim::liveHandles(), 0) << c.name;
  }
}

TEST_F(Queries, PageUrlClimbsFortyElementsToAWebAreaWithAUrl) {
  struct Case {
    const char* name;
    // An area with no URL does not end the climb, so the case with areas at 2 and 5 reads five
    // parents to reach the outer one.
    std::vector<std::pair<int, std::optional<std::string>>> areas;  // index, its URL
    std::optional<std::string> expected;
    int parentReads;
  };
  const Case cases[] = {
      {"start is a web area", {{0, "https://a/"}}, "https://a/", 0},
      {"inner area without url, outer with",
       {{2, std::nullopt}, {5, "https://outer/"}},
       "https://outer/",
       5},
      {"40th element", {{39, "https://far/"}}, "https://far/", 39},
      {"41st element out of reach", {{40, "https://too-far/"}}, std::nullopt, 40},
  };
  for (const auto& c : cases) {
    sim::reset();
    const auto nodes = chain(45);
    for (auto& [i, u] : c.areas) {
      sim::set(nodes[i], "AXRole", sim::text("AXWebArea"));
      if (u) sim::set(nodes[i], "AXURL", sim::url(*u));
    }
    {
      const auto e = handleOf(nodes[0]);
      EXPECT_EQ(pageURL(e), c.expected) << c.name;
    }
    int parents = 0;
    for (auto n : nodes)
      parents += sim::reads(n, "AXParent");
    EXPECT_EQ(parents, c.parentReads) << c.name;
    // Most cases leave the start element without a role, where axString would read twice; a count
    // of one shows that the role is read as text only.
    EXPECT_EQ(sim::reads(nodes[0], "AXRole"), 1) << "the role is never read as a URL";
  }
}

TEST_F(Queries, PageUrlStopsAtACycleAfterFortyElements) {
  const sim::NodeId a = sim::node(), b = sim::node();
  sim::set(a, "AXParent", sim::element(b));
  sim::set(b, "AXParent", sim::element(a));
  sim::set(a, "AXRole", sim::text("AXWebArea"));  // a web area without a URL
  {
    const auto e = handleOf(a);
    EXPECT_EQ(pageURL(e), std::nullopt);
    EXPECT_EQ(selectedText(e), std::nullopt);
  }
  // Nothing detects the cycle; the climb limits alone end the two calls, 40 parent reads for
  // pageURL and 12 for selectedText.
  EXPECT_EQ(sim::reads(a, "AXParent") + sim::reads(b, "AXParent"), 40 + 12);
}

// A tree for webArea: builds a path of `depth` levels below `root`, whose last node is a web
// area; returns it.
sim::NodeId pathTo(sim::NodeId root, int depth) {
  sim::NodeId at = root;
  for (int i = 0; i < depth; ++i) {
    const sim::NodeId next = sim::node();
    sim::adopt(at, {next});
    at = next;
  }
  // With a depth of 0 the loop makes no nodes and the root itself becomes the web area.
  sim::set(at, "AXRole", sim::text("AXWebArea"));
  return at;
}

TEST_F(Queries, WebAreaSearchesTenLevelsDeep) {
  struct Case {
    int depth;
    bool found;
  };
  // The root is level 0, so a depth of 10 is the last level searched.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{10, true}, Case{11, false}}) {
    sim::reset();
    const sim::NodeId root = sim::node();
    const sim::NodeId area = pathTo(root, c.depth);
    {
      const auto e = handleOf(root);
      const Element found = webArea(e);
      EXPECT_EQ(bool(found), c.found) << c.depth;
    }
    if (!c.found) {
      EXPECT_EQ(sim::reads(area, "AXRole"), 0) << "level 11 is never reached";
    }
    EXPECT_EQ(sim::liveHandles(), 0);
  }
}

TEST_F(Queries, WebAreaAtAnyDepthArgumentIsItself) {
  const sim::NodeId n = sim::node();
  sim::set(n, "AXRole", sim::text("AXWebArea"));
  const auto e = handleOf(n);
  // The element's own role is tested before its children are read, so a match hands back the same
  // underlying reference.
  EXPECT_EQ(webArea(e, 50).get(), e.get());
  EXPECT_EQ(sim::reads(n, "AXChildren"), 0);
}

TEST_F(Queries, WebAreaIsPreOrderOverTheFirst24Children) {
  // First child leads to a web area on level 4; second child is one itself: pre-order takes the
  // deep one.
  sim::NodeId root = sim::node();
  const sim::NodeId first = sim::node(), second = sim::node();
  sim::adopt(root, {first, second});
  const sim::NodeId deep = pathTo(first, 3);
  sim::set(second, "AXRole", sim::text("AXWebArea"));
  {
    const auto e = handleOf(root);
    const Element found = webArea(e);
    ASSERT_TRUE(found);
    // A breadth-first search would have read this role before reaching level 4.
    EXPECT_EQ(sim::reads(second, "AXRole"), 0);
    (void)deep;
  }

  // A 25th child is never searched; non-element entries and unreadable children are leaves.
  sim::reset();
  root = sim::node();
  std::vector<sim::NodeId> kids;
  for (int i = 0; i < 25; ++i)
    kids.push_back(sim::node());
  sim::adopt(root, kids);
  sim::set(kids[24], "AXRole", sim::text("AXWebArea"));
  sim::set(root, "AXChildren", sim::array([&] {
             auto k = kids;
             // The -1 stands for an entry that is not an element. It still takes one of the 24
             // places; if it were skipped without counting, the 25th child would come within
             // reach.
             k[3] = -1;
             return k;
           }()));
  sim::set(kids[5], "AXChildren", sim::text("not an array"));
  {
    const auto e = handleOf(root);
    EXPECT_FALSE(webArea(e));
  }
  EXPECT_EQ(sim::reads(kids[24], "AXRole"), 0);
  EXPECT_EQ(sim::reads(kids[23], "AXRole"), 1);
}

TEST_F(Queries, WebAreaFetchesOnlyTheChildrenItSearches) {
  // A table with 10,000 rows: the backend is asked for the first 24, and hands out no more.
  const sim::NodeId table = sim::node();
  std::vector<sim::NodeId> rows(10000);
  for (auto& r : rows)
    r = sim::node();
  sim::adopt(table, rows);
  {
    const auto e = handleOf(table);
    EXPECT_FALSE(webArea(e));
  }
  EXPECT_EQ(sim::handlesMade(), 1 + 24);
}

TEST_F(Queries, WebAreaVisitsAtMost4096ElementsInAll) {
  // Every node lists itself 24 times: without a bound the search would never end.
  const sim::NodeId self = sim::node();
  // Even with 24 of the 30 entries followed, ten levels would mean about 24^10 visits, so only the
  // limit on the total ends the search in practice.
  sim::set(self, "AXChildren", sim::array(std::vector<sim::NodeId>(30, self)));
  {
    const auto e = handleOf(self);
    EXPECT_FALSE(webArea(e));
  }
  // Each visit tests the role once, so this count is the number of visits.
  EXPECT_EQ(sim::reads(self, "AXRole"), kWebAreaVisits);
  EXPECT_LE(sim::reads(self, "AXChildren"), kWebAreaVisits);
}

}  // namespace

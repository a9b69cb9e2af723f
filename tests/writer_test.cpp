#include "host/writer.h"

#include <gtest/gtest.h>

#include "platform/sim/sim.h"

namespace {

using focustap::emit;
using focustap::JsonObject;

class Writer : public ::testing::Test {
protected:
  void SetUp() override { sim::reset(); }
};

TEST_F(Writer, WritesOneCompactLineWithEscapedControlCharacters) {
  JsonObject m = JsonObject::object();
  m["front"] = {{"title", "a\nb\rc\td\x01"}, {"pid", 42}};
  m["id"] = nullptr;
  emit(m);
  const std::string& out = sim::output();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one LF, at the end";
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find(' '), std::string::npos) << "compact";
  EXPECT_NE(out.find(R"(a\nb\rc\td\u0001)"), std::string::npos) << out;
  EXPECT_EQ(JsonObject::parse(out), m);
}

TEST_F(Writer, DropsAnUnserialisableMessageWhole) {
  emit({{"ready", true}});
  JsonObject bad = JsonObject::object();
  bad["front"] = {{"selection", std::string("ok \xFF not utf-8")}};
  emit(bad);
  emit({{"ready", false}});
  const auto lines = sim::lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"ready":true})");
  EXPECT_EQ(lines[1], R"({"ready":false})");
  EXPECT_EQ(sim::output().back(), '\n');
}

TEST_F(Writer, KeepsNonAsciiTextAsUtf8) {
  emit({{"title", "Zürich \xF0\x9F\x98\x80"}});
  EXPECT_EQ(sim::output(), "{\"title\":\"Zürich \xF0\x9F\x98\x80\"}\n");
}

TEST(Element, EveryReferenceIsReleasedOnEveryPath) {
  sim::reset();
  const sim::NodeId a = sim::node();
  const sim::NodeId b = sim::node();
  sim::set(a, "AXParent", sim::element(b));
  sim::set(a, "AXChildren", sim::array({b, -1, b}));
  {
    platform::Element app = platform::createApplicationElement(7);
    EXPECT_EQ(sim::liveHandles(), 1);
    platform::Element copy = app;
    platform::Element moved = std::move(copy);
    EXPECT_EQ(sim::liveHandles(), 2);
    platform::Value v;
    ASSERT_EQ(platform::copyAttributeValue(moved, "AXRole", v), -25205);
    EXPECT_EQ(v.kind, platform::ValueKind::none);
  }
  EXPECT_EQ(sim::liveHandles(), 0);
  sim::setAppElement(7, a);
  {
    platform::Element app = platform::createApplicationElement(7);
    platform::Value v;
    ASSERT_EQ(platform::copyAttributeValue(app, "AXChildren", v), 0);
    ASSERT_EQ(v.items.size(), 3u);
    EXPECT_FALSE(v.items[1]) << "an entry that is not an element";
    EXPECT_EQ(sim::liveHandles(), 3);
    ASSERT_EQ(platform::copyAttributeValue(app, "AXParent", v), 0);  // overwrites: releases
    EXPECT_EQ(sim::liveHandles(), 2);
    platform::Value arr;
    platform::copyAttributeValue(app, "AXChildren", arr, 1);
    EXPECT_EQ(arr.items.size(), 1u) << "only the prefix asked for";
  }
  EXPECT_EQ(sim::liveHandles(), 0);
}

}  // namespace

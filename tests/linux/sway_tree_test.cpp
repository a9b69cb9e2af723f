#include "platform/linux/window_sources/sway_tree.h"

#include <gtest/gtest.h>

namespace {

namespace sway_tree = platform::sway_tree;

std::string nested(int levels, const std::string& inner) {
  std::string s;
  for (int i = 0; i < levels; ++i)
    s += "{\"nodes\":[";
  s += inner;
  for (int i = 0; i < levels; ++i)
    s += "]}";
  return s;
}

// One line per view: pid, focused, visible, app id, X client's class, title, id, width x height
// ("-" for a field missing or of the wrong type).
std::vector<std::string> read(const std::string& text) {
  const auto views = sway_tree::parse(text);
  if (!views) return {"none"};
  std::vector<std::string> out;
  const auto opt = [](const auto& o) { return o ? std::to_string(*o) : std::string("-"); };
  for (const auto& v : *views)
    out.push_back(opt(v.pid) + " " + (v.focused ? "F" : "f") + (v.visible ? "V" : "v") + " " +
                  v.appId + (v.xwayland ? " x:" + v.instance + "/" + v.cls : "") +
                  (v.title.empty() ? "" : " \"" + v.title + "\"") + " #" + opt(v.id) + " " +
                  opt(v.width) + "x" + opt(v.height));
  return out;
}

TEST(SwayTree, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> views;
  };
  const Case cases[] = {
      {"a tree: views in the tree's order, floating ones after the tiled, parents first",
       R"({"id":1,"name":"root","nodes":[{"id":2,"pid":10,"focused":true,"visible":true,
           "app_id":"foot","name":"notes.txt  — KWrite",
           "rect":{"x":1,"width":640,"height":480},"nodes":[{"id":7,"pid":11}]},
           {"id":3,"pid":12,"window_properties":{"class":"Firefox","instance":"Navigator"}}],
           "floating_nodes":[{"id":4,"pid":13,"visible":true}]})",
       {"10 FV foot \"notes.txt  — KWrite\" #2 640x480", "11 fv  #7 -x-",
        "12 fv  x:Navigator/Firefox #3 -x-", "13 fV  #4 -x-"}},
      {"fields of the wrong type read as missing",
       R"({"nodes":[{"pid":5,"focused":"yes","visible":1,"app_id":7,"id":"2",
           "rect":{"width":"640","height":null},"window_properties":[]},
           {"pid":6,"rect":[1,2],"id":1.5,"window_properties":{"class":3}}]})",
       {"5 fv  #- -x-", "6 fv  x:/ #- -x-"}},
      {"a pid that is no process id",
       R"({"nodes":[{"pid":0},{"pid":-3},{"pid":4294967296}]})",
       {"- fv  #- -x-", "- fv  #- -x-", "- fv  #- -x-"}},
      {"a pid that is not a whole number makes no view",
       R"({"nodes":[{"pid":1.5},{"pid":"1"},{"pid":null},{"pid":true}]})",
       {}},
      {"negative sizes and ids past int64",
       R"({"nodes":[{"pid":1,"id":18446744073709551615,"rect":{"width":-1,"height":5}}]})",
       {"1 fv  #-1 -x5"}},
      {"children elsewhere than in nodes lists are not views",
       R"({"nodes":{"pid":1},"other":[{"pid":2}],"rect":{"nodes":[{"pid":3}]}})",
       {}},
      {"the last of repeated keys",
       R"({"pid":1,"pid":2,"focused":true,"focused":false})",
       {"2 fv  #- -x-"}},
      {"ill-formed UTF-8 is no JSON text", "{\"pid\":1,\"app_id\":\"a\xff\"}", {"none"}},
      {"nor is a lone surrogate", R"({"pid":1,"app_id":"\ud800"})", {"none"}},
      {"not one object", "[{\"pid\":1}]", {"none"}},
      {"trailing text", R"({"pid":1} {"pid":2})", {"none"}},
      {"cut short", R"({"nodes":[{"pid":1})", {"none"}},
      {"empty", "", {"none"}},
      {"deep, within the limit", nested(100, R"({"pid":9,"focused":true})"), {"9 Fv  #- -x-"}},
      {"deeper than the limit: what lies below it is skipped, the rest is read",
       R"({"nodes":[{"pid":1},)" + nested(50000, R"({"pid":9})") + R"(,{"pid":2}]})",
       {"1 fv  #- -x-", "2 fv  #- -x-"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(c.text), c.views) << c.name;
}

TEST(SwayTree, LimitsOnSizeAndCount) {
  std::string wide = "{\"nodes\":[";
  for (int i = 0; i < 10000; ++i)
    wide += (i ? ",{\"pid\":" : "{\"pid\":") + std::to_string(i + 1) + "}";
  wide += "]}";
  const auto views = sway_tree::parse(wide);
  ASSERT_TRUE(views);
  EXPECT_EQ(views->size(), sway_tree::kMaxViews - 1);  // the root is one node kept
  EXPECT_EQ(views->front().pid, 1);

  std::string big = R"({"pid":1,"title":")" + std::string(sway_tree::kMaxReply, 'x') + "\"}";
  EXPECT_FALSE(sway_tree::parse(big));
  big.resize(sway_tree::kMaxReply - 2);
  big += "\"}";
  EXPECT_TRUE(sway_tree::parse(big));
}

}  // namespace

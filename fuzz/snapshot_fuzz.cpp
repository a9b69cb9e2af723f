// A snapshot over a desktop built from the fuzzer's bytes: any accessibility tree (cycles, wide
// fan-out, failing reads, every kind of value, ill-formed text), any frontmost application and
// window list, any trust answers. The snapshot must serialise, keep its selection within
// bounds and release every element reference it took.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "context/snapshot.h"
#include "host/writer.h"
#include "platform/sim/sim.h"

namespace {

using focustap::JsonObject;
using platform::Number;
using platform::WindowEntry;

constexpr std::array<const char*, 12> kAttributes{
    "AXFocusedWindow", "AXFocusedUIElement", "AXTitle", "AXDocument", "AXSelectedText", "AXURL",
    "AXParent",        "AXChildren",         "AXRole",  "AXWindows",  "AXMainWindow",   "AXValue"};

Number number(FuzzedDataProvider& in) {
  Number n;
  switch (in.ConsumeIntegralInRange(0, 3)) {
  case 0:
    break;
  case 1:
    n.kind = Number::Kind::integer;
    n.integer = in.ConsumeIntegral<std::int64_t>();
    break;
  case 2:
    n.kind = Number::Kind::real;
    n.real = in.ConsumeFloatingPoint<double>();
    break;
  default:
    n.kind = Number::Kind::other;
  }
  return n;
}

// Small numbers often, so that the window tests pass as well as fail.
Number smallNumber(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return number(in);
  Number n;
  n.kind = Number::Kind::integer;
  n.integer = in.ConsumeIntegralInRange<std::int64_t>(-1, 200);
  return n;
}

sim::Attr value(FuzzedDataProvider& in, int nodes) {
  const auto pick = [&] { return in.ConsumeIntegralInRange(0, nodes - 1); };
  switch (in.ConsumeIntegralInRange(0, 8)) {
  case 0:
    return sim::fail();
  case 1:
    return sim::none();
  case 2:
    return sim::text(in.ConsumeRandomLengthString(64));
  case 3:  // long text, to reach the selection's cut
    return sim::text(std::string(in.ConsumeIntegralInRange<std::size_t>(0, 30000),
                                 static_cast<char>(in.ConsumeIntegral<std::uint8_t>())) +
                     in.ConsumeRandomLengthString(16));
  case 4:
    return sim::url(in.ConsumeRandomLengthString(64));
  case 5:
    return sim::text("AXWebArea");
  case 6:
    return sim::other();
  case 7: {  // fan-out, wide at times, with entries that are no elements
    std::vector<sim::NodeId> items(in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 8)
                                                    : in.ConsumeIntegralInRange(0, 3000));
    for (auto& item : items)
      item = in.remaining_bytes() && in.ConsumeIntegralInRange(0, 7) == 0 ? -1 : pick();
    return sim::array(std::move(items));
  }
  default:
    return sim::element(pick());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  sim::reset();
  sim::setTrust({in.ConsumeBool(), in.ConsumeBool()});
  const std::int32_t pid = in.ConsumeIntegralInRange(0, 3);
  if (in.ConsumeBool())
    sim::setFrontApp(platform::FrontApp{
        in.ConsumeBool() ? std::optional(in.ConsumeRandomLengthString(16)) : std::nullopt,
        in.ConsumeBool() ? std::optional(in.ConsumeRandomLengthString(16)) : std::nullopt, pid});
  if (in.ConsumeBool()) {
    std::vector<WindowEntry> list(in.ConsumeIntegralInRange(0, 6));
    for (auto& e : list) {
      e.ownerPid = smallNumber(in);
      e.layer = smallNumber(in);
      e.bounds = static_cast<WindowEntry::BoundsKind>(in.ConsumeIntegralInRange(0, 2));
      e.width = smallNumber(in);
      e.height = smallNumber(in);
      e.number = number(in);
    }
    sim::setWindowList(std::move(list));
  }
  const int nodes = in.ConsumeIntegralInRange(1, 48);
  for (int i = 0; i < nodes; ++i)
    sim::node();
  sim::setAppElement(pid, in.ConsumeIntegralInRange(0, nodes - 1));
  while (in.remaining_bytes() > 0) {
    const sim::NodeId n = in.ConsumeIntegralInRange(0, nodes - 1);
    const char* attribute = kAttributes[in.ConsumeIntegralInRange<std::size_t>(0, 11)];
    sim::set(n, attribute, value(in, nodes));
  }

  const JsonObject snapshot = focustap::front();
  if (sim::liveHandles() != 0) std::abort();  // a reference leaked
  if (!snapshot.is_object() || !snapshot.contains("ax")) std::abort();
  if (const auto s = snapshot.find("selection"); s != snapshot.end()) {
    const std::string& text = s->get_ref<const std::string&>();
    if (focustap::firstClusters(text, focustap::kSelectionClusters) != text) std::abort();
  }
  sim::clearOutput();
  focustap::emit(snapshot);  // must serialise: every text is well-formed
  if (sim::lines().size() != 1) std::abort();
  return 0;
}

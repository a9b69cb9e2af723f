// Bytes from a host, arriving in reads of any size, through framing, parsing and every command
// against the scripted desktop. Each line written back must be one JSON object, every command
// with "front" must be answered once, and no element reference may outlive the run.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "detector/detector.h"
#include "host/intake.h"
#include "platform/sim/sim.h"

namespace {

using focustap::JsonObject;

// A small desktop, so that "front" reads a tree rather than returning at once.
void desktop() {
  sim::reset();
  sim::setTrust({true});
  sim::setFrontApp(platform::FrontApp{"Editor", "org.example.editor", 42});
  const sim::NodeId app = sim::node(), win = sim::node(), focus = sim::node();
  sim::setAppElement(42, app);
  sim::set(app, "AXFocusedWindow", sim::element(win));
  sim::set(app, "AXFocusedUIElement", sim::element(focus));
  sim::set(focus, "AXParent", sim::element(win));
  sim::set(focus, "AXSelectedText", sim::text("picked"));
  sim::set(win, "AXTitle", sim::text("notes.txt"));
  focustap::startDetector();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  desktop();
  FuzzedDataProvider in(data, size);
  int fronts = 0;
  {
    focustap::Framer framer([&](JsonObject&& m) {
      fronts += m.contains("front");
      focustap::handleMessage(m);
    });
    // Read sizes come from the end of the input, the bytes themselves from its start.
    while (in.remaining_bytes() > 0) {
      const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 512);
      framer.feed(in.ConsumeBytesAsString(n));
    }
  }
  int replies = 0;
  for (const std::string& line : sim::lines()) {
    const JsonObject j = JsonObject::parse(line, nullptr, false);
    if (!j.is_object()) std::abort();  // every line written is one JSON object
    replies += j.contains("front");
  }
  if (replies != fronts) std::abort();
  if (sim::liveHandles() != 0) std::abort();
  return 0;
}

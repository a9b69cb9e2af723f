// Costs of the core's hot paths against the scripted desktop.
#include <benchmark/benchmark.h>

#include "context/snapshot.h"
#include "detector/detector.h"
#include "host/intake.h"
#include "host/writer.h"
#include "platform/sim/sim.h"

namespace {

using namespace focustap;

void BM_TickSteady(benchmark::State& state) {
  sim::reset();
  startDetector();
  setWatched("cmd");
  sim::setFlags(0x10000);  // caps lock only: no change the detector sees
  for (auto _ : state)
    poll();
}
BENCHMARK(BM_TickSteady);

void BM_TickChange(benchmark::State& state) {
  sim::reset();
  startDetector();
  setWatched("cmd");
  double t = 1;
  bool down = false;
  for (auto _ : state) {
    // Alternating long presses: every tick sees a change, a release reads the ages too.
    t += 0.5;
    sim::setClock(t);
    down = !down;
    sim::setFlags(down ? 0x100000 : 0);
    poll();
  }
}
BENCHMARK(BM_TickChange);

void BM_Intake(benchmark::State& state) {
  std::string chunk;
  while (chunk.size() < 64 * 1024)
    chunk += R"({"watch":"cmd","front":{"n":12345,"s":"abc"}})"
             "\n";
  std::size_t commands = 0;
  Framer framer([&](JsonObject&&) { ++commands; });
  for (auto _ : state)
    framer.feed(chunk);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
  state.counters["commands/s"] =
      benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Intake);

void BM_EmitLargeSelection(benchmark::State& state) {
  sim::reset();
  JsonObject reply = JsonObject::object();
  std::string selection;
  for (int i = 0; i < 20000; ++i)
    selection += i % 50 == 49 ? "\n" : "\xC3\xA9";
  reply["front"] = {{"ax", true}, {"app", "Editor"}, {"selection", selection}};
  reply["id"] = 1;
  for (auto _ : state) {
    emit(reply);
    sim::clearOutput();
  }
}
BENCHMARK(BM_EmitLargeSelection);

// A focused window with `fan` children per element, `levels` deep, and no web area: the
// fall-back search visits as much of it as its bounds allow.
void BM_FrontTree(benchmark::State& state) {
  sim::reset();
  sim::setTrust({true});
  sim::setFrontApp(platform::FrontApp{.name = "App", .bundle = "app", .pid = 1});
  const sim::NodeId app = sim::node(), window = sim::node();
  sim::setAppElement(1, app);
  sim::set(app, "AXFocusedWindow", sim::element(window));
  sim::set(window, "AXTitle", sim::text("Title"));
  std::vector<sim::NodeId> level{window};
  for (int d = 0; d < state.range(1); ++d) {
    std::vector<sim::NodeId> next;
    for (const sim::NodeId parent : level) {
      std::vector<sim::NodeId> kids;
      for (int i = 0; i < state.range(0); ++i)
        kids.push_back(sim::node());
      sim::adopt(parent, kids);
      next.insert(next.end(), kids.begin(), kids.end());
    }
    level = std::move(next);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(front());
  state.counters["reads"] = static_cast<double>(sim::totalReads()) / state.iterations();
}
BENCHMARK(BM_FrontTree)->Args({2, 3})->Args({6, 4})->Args({24, 4});

}  // namespace

// focustap: a background helper that a host application starts as a child. It watches for a
// double tap of one modifier key and reports the user's focus context, one JSON object per line
// on its standard output, steered by commands on its standard input.
#include "detector/detector.h"
#include "host/intake.h"
#include "host/writer.h"
#include "platform/platform.h"

int main() {
  platform::prepareStreams();
  focustap::startDetector();
  focustap::startReader();
  // Ticks and commands wait for the loop, so this is always the first line.
  focustap::JsonObject ready = focustap::JsonObject::object();
  ready["ready"] = true;
  ready["ax"] = platform::isProcessTrusted();
  focustap::emit(ready);
  platform::runMainLoop();
  focustap::joinReader();
  return 0;
}

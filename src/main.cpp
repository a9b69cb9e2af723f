// focustap: a background helper that a host application starts as a child. It watches for a
// double tap of one modifier key and reports the user's focus context, one JSON object per line
// on its standard output, steered by commands on its standard input.
#include <cstdlib>

#include "detector/detector.h"
#include "host/intake.h"
#include "host/writer.h"
#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
#if defined(__SANITIZE_THREAD__)
  return 0;  // ThreadSanitizer reports at exit; its runs have no display, so no input thread
#else
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  // The platform's own threads (the X input thread) may still be running, or just starting:
  // ending here runs no static destructors or exit handlers under their feet. Standard output is
  // unbuffered, so nothing is left unwritten.
  std::_Exit(0);
#endif
}

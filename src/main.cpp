// focustap: a background helper that a host application starts as a child. It watches for a
// double tap of one modifier key and reports the user's focus context, one JSON object per line
// on its standard output, steered by commands on its standard input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "detector/detector.h"
#include "host/intake.h"
#include "host/writer.h"
#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr const char* kUsage =
    "usage: focustap [--version | --help | --check]\n"
    "\n"
    "A background helper for a host application, which starts it as a child and talks to it over\n"
    "standard input and output, one JSON object per line. Without options it writes\n"
    "{\"ready\":true,\"ax\":...} and then serves commands until its input ends:\n"
    "  {\"watch\":\"cmd\"}   report double taps of cmd, ctrl, opt or shift as {\"tap\":...}\n"
    "  {\"front\":ID}      reply {\"front\":{...},\"id\":ID} with the focus context\n"
    "  {\"prompt\":\"ax\"}   ask for the accessibility permission\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this and exit\n"
    "  --check    print what the helper reads on this desktop (windows, keys, accessibility),\n"
    "             and for what is missing why and how to fix it, then exit\n";

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that what the options print goes out as it is (no CR before each LF on
  // Windows) and the libraries' warnings stay off standard error.
  platform::prepareStreams();
  // Three options for people and packagers; any other argument is ignored, as it always was, so a
  // host that passes something of its own still gets the helper.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::fputs("focustap " FOCUSTAP_VERSION "\n", stdout);
      return 0;
    }
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--check") {
      const platform::Diagnosis d = platform::diagnose();
      std::fputs(d.text.c_str(), stdout);
      std::fflush(stdout);
      // The input thread it may have started is left running. Status 1 tells a script that this
      // desktop gives no frontmost window or no key presses.
      std::_Exit(d.windowSource && d.inputSource ? 0 : 1);
    }
  }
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

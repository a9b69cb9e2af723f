// The helper's own UI Automation read (uia.cpp) of the focused element, for a Windows machine:
// it reaches providers that the helper itself only reads through their window messages, such as
// a RichEdit's TextPattern.
//   uia_probe PID     prints the focused element's selection as a JSON string if it belongs to
//                     PID and UI Automation gives one, else null; waits up to 5 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/windows/access.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::access::Session session;
  session.deadline = session.created + std::chrono::seconds(5);
  const auto selection = platform::access::uiaSelection(
      static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)), session);
  const nlohmann::json out = selection ? nlohmann::json(*selection) : nlohmann::json(nullptr);
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  // The worker may still wait on a provider that did not answer: end without waiting for it.
  std::_Exit(session.hung ? 3 : 0);
}

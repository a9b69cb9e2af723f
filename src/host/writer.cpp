#include "host/writer.h"

#include "platform/platform.h"

namespace focustap {

void emit(const JsonObject& message) {
  std::string line;
  try {
    // Strict: text that is not UTF-8 throws rather than going out as something else.
    line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (...) {
    return;
  }
  line += '\n';
  platform::writeOutput(line);
}

}  // namespace focustap

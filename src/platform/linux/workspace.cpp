// Frontmost application and window list on Linux.
#include "platform/platform.h"

namespace platform {

std::optional<FrontApp> frontmostApplication() { return std::nullopt; }

std::optional<std::vector<WindowEntry>> windowList() { return std::nullopt; }

}  // namespace platform

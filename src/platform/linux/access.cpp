// Accessibility on Linux.
#include "platform/platform.h"

struct platform::ElementImpl {
  long refs;
};

namespace platform {

ElementImpl* retainElement(ElementImpl* e) noexcept {
  ++e->refs;
  return e;
}

void releaseElement(ElementImpl* e) noexcept {
  if (--e->refs == 0) delete e;
}

int copyAttributeValue(const Element&, std::string_view, Value& out, std::size_t) {
  out = Value{};
  return -1;
}

int setAttributeBool(const Element&, std::string_view, bool) { return -1; }

Element createApplicationElement(std::int32_t) { return Element(new ElementImpl{1}); }

void setMessagingTimeout(const Element&, float) {}

bool isProcessTrusted() { return false; }

void promptForTrust() {}

}  // namespace platform

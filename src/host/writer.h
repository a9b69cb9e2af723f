// The one way out: every message leaves as one compact JSON line on standard output.
#pragma once

#include "host/json.h"

namespace focustap {

// Writes `message` as one line: compact JSON, control characters escaped, one LF, no CR.
// A message that cannot be serialised (text that is not UTF-8) is dropped whole; nothing partial
// is ever written. Main thread only, so lines never interleave.
void emit(const JsonObject& message);

}  // namespace focustap

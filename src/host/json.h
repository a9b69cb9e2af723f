// One JSON value and one JSON object, as every message in both directions is one object.
#pragma once

#include <nlohmann/json.hpp>

namespace focustap {

using JsonValue = nlohmann::json;
using JsonObject = nlohmann::json;  // holds an object wherever this name is used

}  // namespace focustap

// The focus-context snapshot: frontmost application, its window, and through accessibility the
// focused window's title and document, the selection and the page URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.h"
#include "platform/platform.h"

namespace focustap {

// Longest selection a snapshot carries, in extended grapheme clusters, and in code points: one
// cluster may hold any number of combining marks.
inline constexpr std::size_t kSelectionClusters = 20000;
inline constexpr std::size_t kSelectionCodePoints = 4 * kSelectionClusters;

// A fresh snapshot. Never fails: what cannot be read is left out; "ax" is always there.
// Main thread only; it blocks on the accessibility reads it makes.
JsonObject front();

// The window number of the first entry that belongs to `pid`, lies on layer 0, is at least 80 by
// 80 and has an integer number.
std::optional<std::int64_t> chooseWindow(const std::vector<platform::WindowEntry>& list,
                                         std::int32_t pid);

// `text` cut after `clusters` extended grapheme clusters, never inside one, and to at most
// `codePoints` code points: at the last cluster boundary within them, or inside the first cluster
// when that one alone holds more.
std::string firstClusters(std::string text, std::size_t clusters,
                          std::size_t codePoints = kSelectionCodePoints);

}  // namespace focustap

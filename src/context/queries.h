// Read-only queries over another application's accessibility tree. Each turns every failure into
// an absent result. Elements passed in are borrowed; elements returned belong to the caller.
// The number of copy calls each query makes is part of its behaviour: every one is a round trip
// into the other application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace focustap {

using platform::Element;

// Elements that selectedText examines: the start element and up to 11 ancestors.
inline constexpr int kSelectionClimb = 12;
// Elements that pageURL examines: the start element and up to 39 ancestors.
inline constexpr int kUrlClimb = 40;
// Deepest level whose children webArea reads; the start element is level 0.
inline constexpr std::int64_t kWebAreaMaxDepth = 9;
// Children of one element that webArea searches.
inline constexpr std::size_t kWebAreaChildren = 24;
// Elements that one webArea search visits in all. Depth and fan-out alone allow 24^10 elements:
// an application with a large tree (a spreadsheet, a long list) and no web area would hold the
// main thread, and with it every tap and reply, for seconds or for ever. Real pages sit within
// the first few hundred elements of this search order (Chromium's after about 124).
inline constexpr int kWebAreaVisits = 4096;

// While one lives, the queries start no copy call once platform::now() has reached `deadline`:
// whatever is left to read then is absent, and every walk and search ends. A snapshot holds one
// for its accessibility reads, so that an application with a large tree and no quick answers
// cannot hold the main thread, and with it every tap, past its budget. Main thread only; one at
// a time.
struct CallDeadline {
  explicit CallDeadline(double deadline) noexcept;
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
};

// One copy of the attribute; absent when the copy fails or gives no value.
std::optional<platform::Value> axValue(const Element& e, std::string_view attribute,
                                       std::size_t firstItems = SIZE_MAX);

// Text: a non-empty string on the first read; otherwise, on a second read, the absolute string
// of a URL value (an empty one included).
std::optional<std::string> axString(const Element& e, std::string_view attribute);

// An element value; an empty Element when absent.
Element axElement(const Element& e, std::string_view attribute);

// "AXSelectedText" of the element or of its nearest ancestor that has some.
std::optional<std::string> selectedText(const Element& e);

// "AXURL" of the nearest web area at or above the element that has one.
std::optional<std::string> pageURL(const Element& e);

// The first web area at or below the element in a depth-first, pre-order search.
Element webArea(const Element& e, std::int64_t depth = 0);

}  // namespace focustap

// The double-tap detector: one modifier key, pressed and released twice on its own, quickly.
// Everything here runs on the main thread: poll from the repeating timer, setWatched from the
// command handler, never at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace focustap {

struct Modifier {
  std::string_view name;
  std::uint64_t mask;
};

// The watchable keys, matched by exact name.
inline constexpr std::array<Modifier, 4> MODS{{
    {"cmd", platform::kCommandFlag},
    {"ctrl", platform::kControlFlag},
    {"opt", platform::kOptionFlag},
    {"shift", platform::kShiftFlag},
}};
// The only flag bits the detector looks at.
inline constexpr std::uint64_t ALL =
    platform::kShiftFlag | platform::kControlFlag | platform::kOptionFlag | platform::kCommandFlag;
inline constexpr double HOLD = 0.35;      // longest press that is a tap (inclusive), s
inline constexpr double DOUBLE = 0.45;    // releases of a double tap are less apart, s
inline constexpr std::int64_t POLL = 12;  // tick interval, ms

// Times are readings of now(); 0 means not set.
struct DetectorState {
  std::string watched;          // a name of MODS, or empty: idle
  std::uint64_t lastFlags = 0;  // masked flags as the last observed change left them
  double downAt = 0;            // armed press of the watched key alone
  double firstDownAt = 0;       // press time of the pending first tap
  double lastTapAt = 0;         // release time of the pending first tap
};

// Resets the state and starts the repeating timer, ticking only while a key is watched.
void startDetector();

// One tick: samples the modifier keys and writes a tap event on a recognised double tap.
void poll();

// Watches `name` if it is a key of MODS, no key otherwise; either way drops any press or tap in
// progress. The timer ticks from now on exactly while a key is watched.
void setWatched(std::string_view name);

const DetectorState& detectorState();

}  // namespace focustap

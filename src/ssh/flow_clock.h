#pragma once

// The clock of flow control. The send controller, the receive windows and the
// round-trip record are pure arithmetic over times in it that their caller
// passes in, so simulations can step it.

#include <chrono>

namespace dz::ssh {

using FlowClock = std::chrono::steady_clock;
using FlowTime = FlowClock::time_point;
using FlowDuration = FlowClock::duration;

// For rates in bytes per second.
inline double Seconds(FlowDuration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace dz::ssh

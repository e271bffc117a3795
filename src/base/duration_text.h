#pragma once

#include <chrono>
#include <string>

namespace dz {

// A duration as people read it in a log line, to the millisecond: "300ms",
// "1.5s", "2m0s", "1h0m5s"; "0s" for zero. Negative durations count as zero.
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace dz

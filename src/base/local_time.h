#pragma once

// The thread-safe local-time conversion is spelled differently by platform
// (local_time_posix.cpp, local_time_windows.cpp).

#include <ctime>

namespace dz {

// `when` broken down in the local time zone.
std::tm LocalTime(std::time_t when);

}  // namespace dz

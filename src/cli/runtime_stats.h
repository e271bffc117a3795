#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace dz::cli {

// Starts the statistics task on `executor`: after one second it answers each
// statistics signal (SIGUSR2) with one log line of live tasks and heap bytes.
// Windows has no such signal (runtime_stats_windows.cpp).
void RuntimeStats(const boost::asio::any_io_executor& executor);

}  // namespace dz::cli

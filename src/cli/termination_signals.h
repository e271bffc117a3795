#pragma once

// How the user or the system asks a run to end. What the platform offers
// differs, so each platform has its own file (termination_signals_posix.cpp,
// termination_signals_windows.cpp).

#include <boost/asio/any_io_executor.hpp>
#include <functional>

namespace dz::cli {

// Calls `first` on the loop the first time the run is asked to end (SIGINT,
// SIGTERM, SIGHUP or SIGQUIT: a closed terminal and SIGQUIT end it as orderly
// as an interrupt; on Windows Ctrl+C, Ctrl+Break, closing the console, logging
// off and shutting down), and `again` on the loop for every later request;
// none of them ends the process by itself. Returns at once.
void WatchTerminationSignals(const boost::asio::any_io_executor& executor,
                             std::function<void()> first, std::function<void()> again);

}  // namespace dz::cli

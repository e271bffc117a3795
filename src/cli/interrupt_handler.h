#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "session/bridging_client.h"

namespace dz::cli {

// Subscribes SIGINT, SIGTERM, SIGHUP and SIGQUIT and starts the handler task on
// `executor`; returns at once. The first signal ends the run: "Terminating mobile
// bridge.", Close of the client (session deleted, run's context cancelled), the
// device kind's Restore, exit 0 (1 when that restore fails). Later signals are
// swallowed.
void SetupSigIntHandler(const boost::asio::any_io_executor& executor,
                        std::shared_ptr<session::BridgingClient> client);

// Ends the run as the first signal does, on a thread of its own, but with exit
// `status` (1 still when the restore fails); returns at once. Only the
// first shutdown of the process, by signal or by this call, happens.
void ShutDownRun(std::shared_ptr<session::BridgingClient> client, int status);

}  // namespace dz::cli

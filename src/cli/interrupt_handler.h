#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "session/bridging_client.h"

namespace dz::cli {

// Subscribes SIGINT, SIGTERM, SIGHUP and SIGQUIT and starts the handler task on
// `executor`; returns at once. The first signal ends the run: "Terminating mobile
// bridge.", Close of the client (session deleted, run's context cancelled), the
// restore of the usbmux socket this run moved, exit 0 (1 when that restore
// fails). Later signals are swallowed.
void SetupSigIntHandler(const boost::asio::any_io_executor& executor,
                        std::shared_ptr<session::BridgingClient> client);

}  // namespace dz::cli

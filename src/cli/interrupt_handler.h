#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "session/bridging_client.h"
#include "session/run_state.h"

namespace dz::cli {

// Subscribes SIGINT, SIGTERM, SIGHUP and SIGQUIT and starts the handler task on
// `executor`; returns at once. Each signal is reported to the run's state
// (ReportRunEvent): the first ends the run ("Terminating mobile bridge.",
// Close of the client, the device kind's Restore, exit 0, or 1 when that
// restore fails); a later one while the end waits for a session being created
// leaves without waiting; any other is swallowed.
void SetupSigIntHandler(const boost::asio::any_io_executor& executor,
                        std::shared_ptr<session::BridgingClient> client);

// Reports `event` to the run's state and does what its table says: starts the
// shutdown on a thread of its own, or leaves without waiting, putting back
// what the run changed and exiting with the table's status. Returns at once;
// callable from any thread, the loop's too. A give-up (kGaveUp) or a task that
// died (kTaskFailed) ends the run as a signal does, with status 1.
void ReportRunEvent(const std::shared_ptr<session::BridgingClient>& client,
                    session::RunEvent event);

}  // namespace dz::cli

/*
 * Separates accept errors that end an accept loop from those it waits out, and paces and logs the
 * latter.
 */
#include "local/accept_failures.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dz::local {

bool ListenerClosed(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  // Closing the listener aborts a pending accept; the other codes come from accepting on a
  // descriptor that is no longer a usable socket.
  return ec == error::operation_aborted || ec == error::bad_descriptor ||
         ec == error::invalid_argument || ec == error::not_socket;
}

boost::asio::awaitable<void> AcceptFailures::Failed(const Logger& logger,
                                                    const boost::system::error_code& ec) {
  if (!in_burst_) logger.Infof("Accept error: %s", ec.message());
  in_burst_ = true;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, kAcceptRetryPause);
  // The tuple form returns a cancelled wait as a value instead of throwing.
  co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace dz::local

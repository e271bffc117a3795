#pragma once

// The one owner of the tunnel's link: it brings the SSH connection up, hands it
// out to the local proxies, notices its end and brings it back (at once after
// a link that had settled, then with growing waits; the dial re-creates the
// session when the service has ended it), and asks the
// attachment to announce itself again. The local proxies never learn about
// reconnects: they ask for the connection now and wait a bounded time while
// there is none. Runs on the loop; Stop may come from any thread.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "base/logger.h"
#include "base/result.h"
#include "local/tunnel_proxy.h"
#include "session/connection_slot.h"
#include "session/reconnect_policy.h"
#include "ssh/client.h"

namespace dz::session {

// The outcome of one attempt to bring the tunnel up.
struct TunnelDial {
  // Set on success.
  std::shared_ptr<ssh::Connection> connection;
  // Why the attempt failed; a cause of kind kRefused (login or host key
  // refused, 401 or 403) ends the run, as waiting cannot fix it.
  Error cause;
};

class TunnelSupervisor : public std::enable_shared_from_this<TunnelSupervisor> {
 public:
  struct Steps {
    // One attempt: dial and handshake, logging its own failure.
    std::function<asio::awaitable<TunnelDial>()> dial;
    // Serves the local endpoint over the new connection (the first time) or
    // announces it again (after a reconnect); logs its own failure.
    std::function<asio::awaitable<void>()> attach;
    // The connection served has ended, with `cause`; the supervisor waits and
    // dials again unless it gives up. Optional; must not block.
    std::function<void(const Error& cause)> lost;
    // The supervisor waits `wait` before attempt `attempt`. Optional; must not block.
    std::function<void(std::chrono::milliseconds wait, std::int64_t attempt)> reconnecting;
    // The supervisor gives up, for `cause`, just before give_up. Optional;
    // must not block.
    std::function<void(const Error& cause)> giving_up;
    // Ends the run with status 1, after the supervisor gave up; must not block.
    std::function<void()> give_up;
  };

  TunnelSupervisor(std::shared_ptr<Logger> logger, ReconnectSettings settings, Steps steps,
                   const asio::any_io_executor& executor);

  // The supervision loop; returns when the run ends, is stopped or given up.
  asio::awaitable<void> Run();

  // No attempt starts after this and a wait under way ends at once.
  void Stop();

  // The provider for the local proxies: the current connection, or the next
  // one within the local wait of the settings.
  local::GetSSHConn Provider();

 private:
  // Waits `wait` unless stopped first.
  asio::awaitable<void> Sleep(std::chrono::milliseconds wait);
  // Serves one established connection until it ends; returns the cause.
  asio::awaitable<Error> Serve(std::shared_ptr<ssh::Connection> connection);

  std::shared_ptr<Logger> logger_;
  ReconnectSettings settings_;
  Steps steps_;
  asio::any_io_executor executor_;
  std::shared_ptr<ConnectionSlot> slot_;
  asio::steady_timer wait_timer_;
  std::atomic<bool> stopped_{false};
};

}  // namespace dz::session

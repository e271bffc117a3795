#pragma once

// The tunnel's connection to the service, dialled while the session is being
// created: its TCP connect, proxy handshake and TLS overlap the creation
// request, so that only the WebSocket upgrade remains once the session id is
// known. It is the same connection DialWebSocket would make, with the same
// checks; a connect that fails or is closed leaves the tunnel to dial anew.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/event.h"
#include "base/step_trace.h"
#include "transport/proxy_choice.h"
#include "transport/websocket_dial.h"

namespace dz::session {

class EarlyTunnelLink : public std::enable_shared_from_this<EarlyTunnelLink> {
 public:
  // Starts connecting on `executor` to the host of `url` (ws:// or wss://),
  // through `proxy`; the connect gets `limit`.
  static std::shared_ptr<EarlyTunnelLink> Start(const asio::any_io_executor& executor,
                                                std::string url, ProxyChoice proxy,
                                                std::chrono::seconds limit,
                                                std::shared_ptr<StepTrace> trace);

  explicit EarlyTunnelLink(const asio::any_io_executor& executor);

  // From any thread but the loop's: a connect under way ends, a link made is
  // closed. Returns once that is done, or after `bound`, so that the process
  // may end without a handshake still running on the loop.
  void Close(std::chrono::milliseconds bound);

  // On the loop: waits for the connect to end, then hands out its link once;
  // none when it failed, ran out of time or was closed.
  asio::awaitable<std::optional<WebSocketLink>> Take();

 private:
  asio::awaitable<void> Connect(std::string url, ProxyChoice proxy,
                                std::shared_ptr<StepTrace> trace);

  asio::any_io_executor executor_;
  // Loop thread only from here on.
  asio::steady_timer limit_;
  Event ended_;  // notified when the connect has ended
  bool done_ = false;
  std::optional<WebSocketLink> link_;
  // Set once closed and the connect has ended.
  std::shared_ptr<std::promise<void>> closed_;
};

}  // namespace dz::session

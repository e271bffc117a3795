#pragma once

// The bridging client: the run's settings, built once and read-only from then
// on (the normalised configuration, the SSH settings of its tunnel with the
// host-key check, the reconnect waits, the proxies), plus the slot for the
// run's logic.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/logger.h"
#include "base/result.h"
#include "session/config.h"
#include "session/reconnect_policy.h"
#include "session/run_state.h"
#include "ssh/client.h"
#include "transport/proxy_choice.h"

namespace dz::session {

class BridgingLogic;

// The settings of a run; NewBridgingClient builds them, and every part of the
// run receives them read-only (BridgingClient::Client is a pointer to const).
class Client {
 public:
  // Prefix "client"; Info on, Debug off until the command sets them.
  std::shared_ptr<dz::Logger> Logger;
  // The configuration after normalisation of Server and MaxRetryInterval.
  ClientConfig config;
  // Handed to the SSH handshake of the tunnel: login, client version,
  // host-key check, keepalive interval.
  ssh::ClientSettings sshConfig;
  // The waits and caps of reconnecting.
  ReconnectSettings reconnect;
  // The service base rewritten to ws/wss with an explicit port.
  std::string server;
  // Where the API requests and the tunnel go: direct or through a proxy.
  ProxyChoice apiProxy;
  ProxyChoice tunnelProxy;

  // Accepts the server's host key when config.Fingerprint is empty or a prefix
  // of the key's fingerprint; logs the fingerprint at debug level.
  Status verifyServer(std::span<const uint8_t> key_blob) const;

  template <typename... A>
  void Infof(std::string_view format, const A&... args) const {
    Logger->Infof(format, args...);
  }
  template <typename... A>
  void Debugf(std::string_view format, const A&... args) const {
    Logger->Debugf(format, args...);
  }
  const std::string& Prefix() const { return Logger->Prefix(); }
};

// The client of a bridging run with its device selection. The bridging logic
// is set once the run starts; any thread may read or replace it.
class BridgingClient {
 public:
  BridgingClient(std::shared_ptr<const session::Client> client, session::BridgingConfig bridging)
      : Client(std::move(client)), BridgingConfig(std::move(bridging)) {}

  const std::shared_ptr<const session::Client> Client;
  const session::BridgingConfig BridgingConfig;
  // Where the run stands; every path that ends it reports here.
  std::shared_ptr<RunState> State = std::make_shared<RunState>();
  // What the state does not carry: why the tunnel was lost, the waits before
  // the next attempt, why the supervisor gives up. Set before the run starts;
  // each may be empty; called on the loop, must not block.
  struct TurnListeners {
    std::function<void(const Error& cause)> tunnel_lost;
    std::function<void(std::chrono::milliseconds wait, std::int64_t attempt)> reconnecting;
    std::function<void(const Error& cause)> giving_up;
  };
  std::shared_ptr<TurnListeners> Turns = std::make_shared<TurnListeners>();

  // Creates the run's context on `executor` and the bridging logic, and starts
  // it: the session is created and the tunnel's supervisor started. Returns the
  // creation error unchanged. `give_up` is called on the loop, once, when the
  // tunnel cannot be brought back; it must end the run without blocking.
  Status Start(const boost::asio::any_io_executor& executor, std::function<void()> give_up);
  // Start, then sleeps for good. Returns Start's error when the run's state
  // says the failed start ends the run (status 2; the caller writes the error,
  // then puts back what the kind changed); a start that fails once the
  // shutdown runs leaves the end to the shutdown.
  Status Run(const boost::asio::any_io_executor& executor, std::function<void()> give_up);
  // Terminates the session, if any.
  // Returns once the deletion request has been answered or has failed.
  Status Close();
  // Cancels the run's context, when the run leaves without waiting for Close.
  void CancelRun();

  // The run's logic, or null before the run starts.
  std::shared_ptr<BridgingLogic> GetBridgingLogic() const;
  void SetBridgingLogic(std::shared_ptr<BridgingLogic> logic);

  template <typename... A>
  void Infof(std::string_view format, const A&... args) const {
    Client->Infof(format, args...);
  }
  template <typename... A>
  void Debugf(std::string_view format, const A&... args) const {
    Client->Debugf(format, args...);
  }
  const std::string& Prefix() const { return Client->Prefix(); }

 private:
  mutable std::mutex logic_mutex_;
  std::shared_ptr<BridgingLogic> bridgingLogic_;
};

// Builds the bridging client and its settings. Its copy of `config` is
// normalised: "http://" in front of a Server that does not start with "http",
// and a MaxRetryInterval below defaults::kMinRetryInterval raised to
// defaults::kReconnectCap. Fails with the URL parser's error for a bad Server
// and with "Invalid proxy URL (...)" for a bad Proxy. Chooses the proxy of the
// API requests and of the tunnel from Proxy and the environment, and fails
// when that proxy's URL is unusable. `keepalive` is the SSH keepalive interval.
Result<std::shared_ptr<BridgingClient>> NewBridgingClient(
    ClientConfig config, session::BridgingConfig bridging,
    std::chrono::milliseconds keepalive = defaults::kKeepaliveInterval);

}  // namespace dz::session

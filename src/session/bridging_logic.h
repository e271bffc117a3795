#pragma once

// The bridging session of one run: created on the service before anything is
// connected, carried by the tunnel, deleted when the run ends.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/logger.h"
#include "base/result.h"
#include "base/run_context.h"
#include "base/run_defaults.h"
#include "base/step_trace.h"
#include "local/device_kind.h"
#include "session/bridging_client.h"
#include "session/config.h"
#include "session/early_tunnel_link.h"
#include "session/session_ledger.h"
#include "session/tunnel_supervisor.h"
#include "ssh/client.h"

namespace dz::session {

// How long the end of a run waits for what is on its way: a creation, whose
// session is then deleted too, ends within its own bound, a deletion within
// its own; this only guards against a request that overstays its bound.
inline constexpr std::chrono::seconds kEndOfRunWait{defaults::kCreateTimeout +
                                                    std::chrono::seconds(5)};

class BridgingLogic : public std::enable_shared_from_this<BridgingLogic> {
 public:
  BridgingLogic(std::shared_ptr<dz::Logger> logger, const BridgingClient& client);

  // Creates the session, keeps `ctx` as the run's context and starts the
  // tunnel's supervisor on the context's executor. Returns the creation error
  // unchanged; once the run is ending, nothing is started and the start
  // succeeds. `give_up` ends the run when the supervisor gives up.
  Status Start(std::shared_ptr<RunContext> ctx, std::function<void()> give_up);

  // Sends the creation request and keeps the session id. Fails with the HTTP
  // client's error, or "<prefix>: Unable to create bridging session at corvane:
  // <body>" for any answer but 200 with a JSON string; once the run is ending
  // it sends nothing and fails with kind kCancelled.
  Status CreateSession();

  // Stops the tunnel's supervisor, waits for a creation (saying so first) or
  // deletion on its way to end by its own bound, deletes every session of the
  // run not deleted yet (a failure is only logged) and cancels the run's
  // context.
  Status Terminate();
  // Cancels the run's context, so that the run may end without waiting for
  // Terminate (the session being created perhaps left on the service).
  void CancelRun();

  std::shared_ptr<dz::Logger> Logger;

  template <typename... A>
  void Infof(std::string_view format, const A&... args) const {
    Logger->Infof(format, args...);
  }
  template <typename... A>
  void Debugf(std::string_view format, const A&... args) const {
    Logger->Debugf(format, args...);
  }
  template <typename... A>
  Error Errorf(std::string_view format, const A&... args) const {
    return Logger->Errorf(format, args...);
  }
  const std::string& Prefix() const { return Logger->Prefix(); }

  std::string SessionId() const;

 private:
  // One attempt to bring the tunnel up: WebSocket, then SSH. A session the
  // service has ended (404 or 410 on the upgrade) is replaced by a new one first.
  asio::awaitable<TunnelDial> DialTunnel();
  // Dials the WebSocket of the current session, upgrading on the early
  // connection when there is one; an upgrade answered 404 or 410 fails with
  // kind kSessionEnded.
  asio::awaitable<Result<std::unique_ptr<Stream>>> DialSession();
  // The creation request itself; `id` gets the new session's id.
  Status SendCreation(std::string& id);
  // Sends the DELETE of session `id`; a failure is only logged. Blocks on the
  // network.
  void DeleteSession(const std::string& id);
  // Serves the local endpoint over the tunnel, or announces it again after a
  // reconnect; a failure is logged and the run goes on.
  asio::awaitable<void> AttachLocalEndpoint();
  // The run's settings, read-only.
  const ClientConfig clientConfig;
  const ssh::ClientSettings sshConfig;
  const ReconnectSettings reconnect;
  const session::BridgingConfig bridgingConfig;
  const ProxyChoice apiProxy;
  const ProxyChoice tunnelProxy;
  // Loop thread only.
  std::unique_ptr<local::DeviceEndpoint> endpoint;
  // The steps of the start, and of each return after a loss.
  const std::shared_ptr<StepTrace> trace_;
  // The first tunnel's connection, dialled during the creation: set by Start
  // before the supervisor runs, taken by the first dial on the loop.
  std::shared_ptr<EarlyTunnelLink> early_;

  // Where the run stands: creations are reported there, and refused once it ends.
  std::shared_ptr<RunState> state_;
  std::shared_ptr<BridgingClient::TurnListeners> turns_;
  // Every session the run created, and whether the run is ending.
  SessionLedger sessions;
  // The current session has carried a tunnel: a 404 or 410 on its upgrade
  // means the service ended it, not that it never took it. Loop thread only.
  bool sessionServed = false;

  // Written by the main task, read by the interrupt task and the tunnel.
  mutable std::mutex mutex_;
  std::shared_ptr<RunContext> ctx;
  std::shared_ptr<TunnelSupervisor> supervisor;
};

// A new logic with copies of the client's SSH settings and configuration
// records; its logger is `logger`.
std::shared_ptr<BridgingLogic> NewBridgingLogic(std::shared_ptr<dz::Logger> logger,
                                                const BridgingClient& client);

// The JSON body of the creation request: the non-empty fields deviceId,
// deviceName and projectId, in that order.
std::string StartBridgeBody(const session::BridgingConfig& config);

}  // namespace dz::session

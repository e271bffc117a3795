// The tunnel of a bridging session: WebSocket to the service, SSH over it, and
// the device kind's endpoint that serves the local side.

#include "base/off_loop.h"
#include "base/tasks.h"
#include "base/version.h"
#include "session/bridging_logic.h"
#include "session/tunnel_url.h"
#include "transport/websocket_dial.h"
#include "transport/ws_conn.h"

namespace dz::session {
namespace {

// Limit on connect, TLS and upgrade together; lifted once the WebSocket is up.
constexpr std::chrono::seconds kWebSocketHandshakeLimit{45};

// Upgrade answers of a service that has ended the session.
bool SessionEnded(int status) { return status == 404 || status == 410; }

// Answers every global request that wants a reply with a failure, until the
// connection ends.
asio::awaitable<void> DrainGlobalRequests(std::shared_ptr<ssh::Connection> connection) {
  while (std::optional<ssh::Request> request = co_await connection->NextGlobalRequest()) {
    if (request->want_reply) request->reply(false);
  }
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<Stream>>> BridgingLogic::DialSession() {
  Result<std::string> url = TunnelUrl(clientConfig.Server, SessionId());
  if (!url) co_return url.error();
  Debugf("Connecting to: %s", *url);

  auto executor = co_await asio::this_coro::executor;
  int answer_status = 0;
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  HeaderSet::Entries headers = clientConfig.Headers->Snapshot();
  std::string subprotocol = ProtocolVersion;
  ProxyChoice proxy = tunnelProxy;
  Result<std::unique_ptr<WebSocketConnection>> websocket =
      co_await DialWebSocket(executor, *url, std::move(headers), std::move(subprotocol),
                             kWebSocketHandshakeLimit, std::move(proxy), &answer_status);
  if (!websocket) {
    Error failed = Errorf("Error starting CDP tunnel: %w", websocket.error());
    if (SessionEnded(answer_status)) co_return std::move(failed).WithKind(ErrorKind::kSessionEnded);
    co_return failed;
  }
  co_return std::unique_ptr<Stream>(NewWebSocketConn(std::move(*websocket)));
}

asio::awaitable<TunnelDial> BridgingLogic::DialTunnel() {
  Result<std::unique_ptr<Stream>> stream = co_await DialSession();
  if (!stream && stream.error().Kind() == ErrorKind::kSessionEnded) {
    const std::string ended = SessionId();
    // The creation request blocks on the network, so it runs off the loop.
    std::function<Status()> create = [self = shared_from_this()] { return self->CreateSession(); };
    Status created = co_await RunOffLoop<Status>(std::move(create));
    if (!created) {
      Infof("Could not start tunnel: %s", created.error());
      co_return TunnelDial{nullptr, created.error()};
    }
    Infof("Session %s ended by the service; created session %s", ended, SessionId());
    stream = co_await DialSession();
  }
  if (!stream) {
    Infof("Could not start tunnel: %s", stream.error());
    co_return TunnelDial{nullptr, stream.error()};
  }

  Debugf("Handshaking...");
  // A refused host key is logged as it is; a refused login is not.
  auto key_refused = std::make_shared<bool>(false);
  ssh::ClientSettings settings = sshConfig;
  settings.host_key_check = [check = sshConfig.host_key_check,
                             key_refused](std::span<const uint8_t> key) -> Status {
    Status accepted = check(key);
    if (!accepted) *key_refused = true;
    return accepted;
  };
  Result<std::shared_ptr<ssh::Connection>> handshake =
      co_await ssh::Handshake(std::move(*stream), std::move(settings));
  if (!handshake) {
    const std::string& text = handshake.error().Text();
    const bool login_refused = handshake.error().Kind() == ErrorKind::kRefused && !*key_refused;
    if (login_refused) {
      Infof("IPParam failed");
      Debugf("%s", text);
    } else {
      Infof("%s", text);
    }
    co_return TunnelDial{nullptr, handshake.error()};
  }
  std::shared_ptr<ssh::Connection> connection = *handshake;
  Infof("Connected");
  Spawn(co_await asio::this_coro::executor, DrainGlobalRequests(connection));
  co_return TunnelDial{connection, Error()};
}

asio::awaitable<void> BridgingLogic::AttachLocalEndpoint() {
  std::shared_ptr<RunContext> run_ctx;
  std::shared_ptr<TunnelSupervisor> tunnel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run_ctx = ctx;
    tunnel = supervisor;
  }
  local::GetSSHConn provider = tunnel->Provider();
  Status attached = co_await endpoint->Attach(std::move(run_ctx), std::move(provider));
  if (!attached) Infof("Could not start tunnel: %s", attached.error());
}

}  // namespace dz::session

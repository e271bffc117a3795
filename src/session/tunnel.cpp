// The tunnel of a bridging session: WebSocket to the service, SSH over it, and
// the platform attachment that serves the local endpoint.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/tasks.h"
#include "base/version.h"
#include "local/android_attachment.h"
#include "local/ios_attachment.h"
#include "session/bridging_logic.h"
#include "session/tunnel_url.h"
#include "transport/websocket_dial.h"
#include "transport/ws_conn.h"

namespace dz::session {
namespace {

// Limit on connect, TLS and upgrade together; lifted once the WebSocket is up.
constexpr std::chrono::seconds kWebSocketHandshakeLimit{45};

// Answers every global request that wants a reply with a failure, until the
// connection ends.
asio::awaitable<void> DrainGlobalRequests(std::shared_ptr<ssh::Connection> connection) {
  while (std::optional<ssh::Request> request = co_await connection->NextGlobalRequest()) {
    if (request->want_reply) request->reply(false);
  }
}

}  // namespace

asio::awaitable<Status> BridgingLogic::StartTunnel(std::shared_ptr<RunContext> run_ctx) {
  Result<std::string> url = TunnelUrl(clientConfig.Server, SessionId());
  if (!url) co_return url.error();
  Debugf("Connecting to: %s", *url);

  auto executor = co_await asio::this_coro::executor;
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  HeaderSet::Entries headers = clientConfig.Headers->Snapshot();
  std::string subprotocol = ProtocolVersion;
  ProxyChoice proxy = tunnelProxy;
  Result<std::unique_ptr<WebSocketConnection>> websocket =
      co_await DialWebSocket(executor, *url, std::move(headers), std::move(subprotocol),
                             kWebSocketHandshakeLimit, std::move(proxy));
  if (!websocket) co_return Errorf("Error starting CDP tunnel: %w", websocket.error());

  std::unique_ptr<Stream> stream = NewWebSocketConn(std::move(*websocket));
  Debugf("Handshaking...");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ctx = run_ctx;
  }

  Result<std::shared_ptr<ssh::Connection>> handshake =
      co_await ssh::Handshake(std::move(stream), sshConfig);
  if (!handshake) {
    const std::string& text = handshake.error().Text();
    if (text.find("unable to authenticate") != std::string::npos) {
      Infof("IPParam failed");
      Debugf("%s", text);
    } else {
      Infof("%s", text);
    }
    co_return handshake.error();
  }
  std::shared_ptr<ssh::Connection> connection = *handshake;
  Infof("Connected");

  Spawn(executor, DrainGlobalRequests(connection));

  if (Status attached = co_await RunAttachment(run_ctx, connection); !attached) {
    co_return attached;
  }

  const Error cause = co_await connection->Wait();
  connection->Close();
  Debugf("SSH connection ended: %s", cause);
  Infof("Tunnel disconnected\n");
  co_return Ok();
}

asio::awaitable<Status> BridgingLogic::RunAttachment(std::shared_ptr<RunContext> run_ctx,
                                                     std::shared_ptr<ssh::Connection> connection) {
  local::GetSSHConn get_connection = [connection] { return connection; };
  if (bridgingConfig.WantsAndroid) {
    co_return co_await local::AttachAndroid(Logger, run_ctx, get_connection,
                                            bridgingConfig.AdbPath);
  }
  co_return co_await local::AttachIOS(Logger, run_ctx, get_connection);
}

}  // namespace dz::session

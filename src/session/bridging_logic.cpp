#include "session/bridging_logic.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>

#include "base/lower_case.h"
#include "base/off_loop.h"
#include "base/printable_text.h"
#include "base/tasks.h"
#include "base/version.h"
#include "session/http_client.h"
#include "session/json_text.h"
#include "session/url.h"
#include "transport/websocket_dial.h"
#include "transport/ws_conn.h"

namespace dz::session {
namespace {

constexpr const char* kContentType = "Content-Type";
constexpr const char* kRunEndingText = "the run is ending: no session is created";
constexpr const char* kJson = "application/json";
constexpr const char* kWaitingForCreation =
    "Waiting for the session being created, to delete it. Press Ctrl+C again to leave without "
    "waiting.";

constexpr const char* kNotEncrypted =
    "The connection to the service is plain http: it is not encrypted by TLS and the server is "
    "not authenticated, so the API key and the device's traffic are open to the network.";

// How long a failed start waits for the tunnel's early connection to close.
constexpr std::chrono::seconds kEarlyCloseWait{5};

// The longest session id taken from the service.
constexpr std::size_t kMaxSessionIdBytes = 256;

// True when the body starts with a JSON string, so that a 200 answer carries a session id.
bool StartsWithJsonString(std::string_view body) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '"';
}

std::string Route(const ProxyChoice& proxy) {
  return proxy.IsDirect() ? "direct" : "through proxy " + proxy.shown;
}

// The id goes into the deletion's and the tunnel's URLs as it is, so it must be
// one path segment that needs no escaping and is no "." or "..".
bool IsValidSessionId(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionIdBytes || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._~!$&'()*+,;=:@").find(c) != std::string_view::npos;
  });
}

// The WebSocket URL of a session's tunnel: the service base with ws/wss in
// place of http/https and an explicit port, then the kinds' tunnel path,
// joined as text (a query in the base swallows the path).
Result<std::string> TunnelUrl(const std::string& server, const std::string& session_id) {
  Result<Url> url = Url::Parse(server);
  if (!url) return url.error();
  return WebSocketBase(*url) + local::DeviceKind::TunnelPath(session_id);
}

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

BridgingLogic::BridgingLogic(std::shared_ptr<dz::Logger> logger, const BridgingClient& client)
    : Logger(std::move(logger)),
      clientConfig(client.Client->config),
      sshConfig(client.Client->sshConfig),
      reconnect(client.Client->reconnect),
      bridgingConfig(client.BridgingConfig),
      apiProxy(client.Client->apiProxy),
      tunnelProxy(client.Client->tunnelProxy),
      endpoint(bridgingConfig.Kind->NewEndpoint(Logger, bridgingConfig.Options)),
      trace_(std::make_shared<StepTrace>(Logger)),
      state_(client.State),
      turns_(client.Turns) {}

std::shared_ptr<BridgingLogic> NewBridgingLogic(std::shared_ptr<dz::Logger> logger,
                                                const BridgingClient& client) {
  return std::make_shared<BridgingLogic>(std::move(logger), client);
}

std::string StartBridgeBody(const session::BridgingConfig& config) {
  std::string body = "{";
  const auto field = [&body](const char* key, const std::string& value) {
    if (value.empty()) return;
    if (body.size() > 1) body += ',';
    AppendJsonString(body, key);
    body += ':';
    AppendJsonString(body, value);
  };
  field("deviceId", config.DeviceID);
  field("deviceName", config.DeviceName);
  field("projectId", config.ProjectId);
  body += '}';
  return body;
}

std::string BridgingLogic::SessionId() const { return sessions.Current(); }

Status BridgingLogic::Start(std::shared_ptr<RunContext> run_ctx, std::function<void()> give_up) {
  Debugf("API requests go %s", Route(apiProxy));
  Debugf("Tunnel goes %s", Route(tunnelProxy));
  // Nothing else protects the traffic: the SSH host key is checked only against
  // a pinned fingerprint.
  if (ToLower(clientConfig.Server.substr(0, 5)) == "http:" && clientConfig.Fingerprint.empty()) {
    Infof("%s", kNotEncrypted);
  }
  // The tunnel's connection is dialled while the creation is under way; it
  // goes wherever the tunnel URL of any session goes.
  if (Result<std::string> url = TunnelUrl(clientConfig.Server, ""); url) {
    early_ = EarlyTunnelLink::Start(run_ctx->Executor(), *url, tunnelProxy,
                                    defaults::kWebSocketHandshakeLimit, trace_);
  }
  Status created = CreateSession();
  const auto drop_early = [this] {
    if (early_) early_->Close(kEarlyCloseWait);
    early_.reset();
  };
  // An interrupt during the creation: the shutdown deletes the session and
  // ends the process, and no tunnel may start meanwhile.
  if ((!created && created.error().Kind() == ErrorKind::kCancelled) || state_->Ending()) {
    drop_early();
    return Ok();
  }
  if (!created) {
    drop_early();
    return created;
  }
  Infof("Session created.");
  TunnelSupervisor::Steps steps;
  // The supervisor lets go of its steps when it ends: holding the logic is no lasting cycle.
  steps.dial = [self = shared_from_this()] { return self->DialTunnel(); };
  steps.attach = [self = shared_from_this()] { return self->AttachLocalEndpoint(); };
  steps.lost = [state = state_, turns = turns_, trace = trace_](const Error& cause) {
    trace->Restart();
    if (turns->tunnel_lost) turns->tunnel_lost(cause);
    state->Report(RunEvent::kTunnelLost);
  };
  steps.reconnecting = turns_->reconnecting;
  steps.giving_up = turns_->giving_up;
  steps.give_up = std::move(give_up);
  auto tunnel =
      std::make_shared<TunnelSupervisor>(Logger, reconnect, std::move(steps), run_ctx->Executor());
  bool ending = false;
  {
    // Under the lock the shutdown reads the supervisor with, once the run ends.
    std::lock_guard<std::mutex> lock(mutex_);
    ending = state_->Ending();
    if (!ending) {
      ctx = run_ctx;
      supervisor = tunnel;
    }
  }
  // The early connection's close waits on the loop: not under the lock.
  if (ending) {
    drop_early();
    return Ok();
  }
  Spawn(run_ctx->Executor(), [](std::shared_ptr<TunnelSupervisor> tunnel) -> asio::awaitable<void> {
    co_await tunnel->Run();
  }(tunnel));
  return Ok();
}

Status BridgingLogic::CreateSession() {
  // A session created while the run ends could be missed by its deletion.
  if (state_->Report(RunEvent::kCreationBegun).refuse_creation) {
    return Error(kRunEndingText, ErrorKind::kCancelled);
  }
  if (!sessions.BeginCreation()) {
    state_->Report(RunEvent::kCreationEnded);
    return Error(kRunEndingText, ErrorKind::kCancelled);
  }
  std::string id;
  Status created = SendCreation(id);
  // The run's state first: from now on a second interrupt has no creation to
  // leave early for, while the shutdown still waits for the ledger.
  state_->Report(RunEvent::kCreationEnded);
  sessions.EndCreation(id);
  return created;
}

Status BridgingLogic::SendCreation(std::string& id) {
  HttpRequest request;
  request.method = "POST";
  request.url = clientConfig.Server + bridgingConfig.Kind->CreatePath();
  request.body = StartBridgeBody(bridgingConfig);
  request.connect_timeout = defaults::kCreateConnectTimeout;
  request.timeout = defaults::kCreateTimeout;
  request.proxy = apiProxy;
  Infof("Connecting to %s", request.url);

  clientConfig.Headers->Set(kContentType, kJson);
  request.headers = clientConfig.Headers->Snapshot();

  trace_->Step("creation request");
  Result<HttpResponse> response = SendHttpRequest(request);
  if (!response) return response.error();
  trace_->Step("creation answered");

  if (response->status == 200) {
    Infof("Response type is %s", response->status_text);
    Result<std::string> decoded = DecodeJsonString(response->body);
    if (decoded && StartsWithJsonString(response->body) && IsValidSessionId(*decoded)) {
      Infof("New bridging session is %s", *decoded);
      id = *decoded;
      return Ok();
    }
  }
  return Errorf("Unable to create bridging session at corvane: %s", PrintableText(response->body));
}

void BridgingLogic::DeleteSession(const std::string& id) {
  HttpRequest request;
  request.method = "DELETE";
  request.url = clientConfig.Server + local::DeviceKind::SessionPath(id);
  request.timeout = defaults::kDeleteTimeout;
  request.proxy = apiProxy;
  clientConfig.Headers->Set(kContentType, kJson);
  request.headers = clientConfig.Headers->Snapshot();
  if (Result<HttpResponse> response = SendHttpRequest(request); !response) {
    Infof("Unable to terminate bridge session at corvane: %s (let's ignore that for once)",
          response.error());
  }
}

Status BridgingLogic::Terminate() {
  Infof("Terminating mobile bridge session.");
  std::shared_ptr<TunnelSupervisor> tunnel;
  std::shared_ptr<RunContext> run_ctx;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tunnel = supervisor;
    run_ctx = ctx;
  }
  // No new attempt may start while the run ends.
  if (tunnel) tunnel->Stop();
  // A creation on its way is waited for, so that its session is deleted too:
  // the service may have made it already, and only the answer brings its id.
  // Without any session there is nothing on the service to delete.
  if (sessions.StopCreations()) Infof("%s", kWaitingForCreation);
  const std::vector<std::string> undeleted = sessions.EndRun(kEndOfRunWait);
  {
    // A supervisor that the first creation's end started meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (supervisor && supervisor != tunnel) supervisor->Stop();
    run_ctx = ctx;
  }
  for (const std::string& id : undeleted) {
    DeleteSession(id);
    sessions.EndDeletion();
  }
  if (run_ctx) run_ctx->Cancel();
  return Ok();
}

void BridgingLogic::CancelRun() {
  std::shared_ptr<RunContext> run_ctx;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run_ctx = ctx;
  }
  if (run_ctx) run_ctx->Cancel();
}

asio::awaitable<Result<std::unique_ptr<Stream>>> BridgingLogic::DialSession() {
  Result<std::string> url = TunnelUrl(clientConfig.Server, SessionId());
  if (!url) co_return url.error();
  Debugf("Connecting to: %s", *url);

  auto executor = co_await asio::this_coro::executor;
  int answer_status = 0;
  std::optional<Result<std::unique_ptr<WebSocketConnection>>> websocket;
  if (std::shared_ptr<EarlyTunnelLink> early = std::move(early_)) {
    std::optional<WebSocketLink> link = co_await early->Take();
    if (link) {
      // Named first: GCC 12 destroys temporaries of a co_await expression twice.
      HeaderSet::Entries headers = clientConfig.Headers->Snapshot();
      std::string subprotocol = ProtocolVersion;
      websocket = co_await UpgradeWebSocket(
          executor, std::move(*link), *url, std::move(headers), std::move(subprotocol),
          defaults::kWebSocketHandshakeLimit, &answer_status, trace_.get());
      // A connection that broke while it waited, before any answer, is no
      // verdict on the service: the tunnel dials anew as it would have anyway.
      if (!*websocket && answer_status == 0 &&
          (*websocket).error().Kind() != ErrorKind::kTimedOut) {
        websocket.reset();
      }
    }
  }
  if (!websocket) {
    HeaderSet::Entries headers = clientConfig.Headers->Snapshot();
    std::string subprotocol = ProtocolVersion;
    ProxyChoice proxy = tunnelProxy;
    websocket = co_await DialWebSocket(executor, *url, std::move(headers), std::move(subprotocol),
                                       defaults::kWebSocketHandshakeLimit, std::move(proxy),
                                       &answer_status, trace_.get());
  }
  if (!*websocket) {
    Error failed = Errorf("Error starting CDP tunnel: %w", (*websocket).error());
    if (SessionEnded(answer_status)) co_return std::move(failed).WithKind(ErrorKind::kSessionEnded);
    co_return failed;
  }
  co_return std::unique_ptr<Stream>(NewWebSocketConn(std::move(**websocket)));
}

asio::awaitable<TunnelDial> BridgingLogic::DialTunnel() {
  Result<std::unique_ptr<Stream>> stream = co_await DialSession();
  if (!stream && stream.error().Kind() == ErrorKind::kSessionEnded && sessionServed) {
    const std::string ended = SessionId();
    // The creation request blocks on the network, so it runs off the loop.
    std::function<Status()> create = [self = shared_from_this()] { return self->CreateSession(); };
    Status created = co_await RunOffLoop<Status>(std::move(create));
    if (!created) {
      // Once the run is ending nothing is created, and that is no failure to report.
      if (created.error().Kind() != ErrorKind::kCancelled) {
        Infof("Could not start tunnel: %s", created.error());
      }
      co_return TunnelDial{nullptr, created.error()};
    }
    Infof("Session %s ended by the service; created session %s", ended, SessionId());
    sessionServed = false;
    // The service may still hold what it ended: it is asked to let go, and the
    // run does not wait for the answer.
    if (sessions.BeginDeletion(ended)) {
      SpawnThread([self = shared_from_this(), ended] {
        self->DeleteSession(ended);
        self->sessions.EndDeletion();
      });
    }
    stream = co_await DialSession();
  }
  // A session created moments ago that the service does not know at once is
  // not one it ended: another would fare no better (a service or a proxy that
  // answers every upgrade so), so the run gives up rather than create
  // sessions without end.
  if (!stream && stream.error().Kind() == ErrorKind::kSessionEnded) {
    Infof("Could not start tunnel: %s", stream.error());
    co_return TunnelDial{nullptr, stream.error().WithKind(ErrorKind::kRefused)};
  }
  if (!stream) {
    Infof("Could not start tunnel: %s", stream.error());
    co_return TunnelDial{nullptr, stream.error()};
  }
  sessionServed = true;

  Debugf("Handshaking...");
  // A refused host key is logged as it is; a refused login is not.
  auto key_refused = std::make_shared<bool>(false);
  ssh::ClientSettings settings = sshConfig;
  settings.trace = trace_;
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
  trace_->Step("ssh authenticated");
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
  // The first local connection served over this tunnel ends the trace of its start.
  local::GetSSHConn provider = [inner = tunnel->Provider(), trace = trace_,
                                traced = std::make_shared<std::atomic<bool>>(
                                    false)]() -> asio::awaitable<std::shared_ptr<ssh::Connection>> {
    std::shared_ptr<ssh::Connection> connection = co_await inner();
    if (connection && !traced->exchange(true)) trace->Step("first local connection");
    co_return connection;
  };
  Status attached = co_await endpoint->Attach(std::move(run_ctx), std::move(provider));
  if (!attached) {
    Infof("Could not start tunnel: %s", attached.error());
    co_return;
  }
  state_->Report(RunEvent::kAttached);
}

}  // namespace dz::session

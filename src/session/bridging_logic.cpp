#include "session/bridging_logic.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/printable_text.h"
#include "base/tasks.h"
#include "session/http_client.h"
#include "session/json_text.h"

namespace dz::session {
namespace {

constexpr const char* kContentType = "Content-Type";
constexpr const char* kJson = "application/json";

constexpr const char* kNotEncrypted =
    "The connection to the service is plain http: it is not encrypted by TLS and the server is "
    "not authenticated, so the API key and the device's traffic are open to the network.";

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

std::string ToLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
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

}  // namespace

BridgingLogic::BridgingLogic(std::shared_ptr<dz::Logger> logger, const BridgingClient& client)
    : Logger(std::move(logger)),
      clientConfig(client.Client->config),
      sshConfig(client.Client->sshConfig),
      bridgingConfig(client.BridgingConfig),
      apiProxy(client.Client->apiProxy),
      tunnelProxy(client.Client->tunnelProxy),
      endpoint(bridgingConfig.Kind->NewEndpoint(Logger, bridgingConfig.AdbPath)) {}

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

std::string BridgingLogic::SessionId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bridgingSessionId;
}

ReconnectSettings BridgingLogic::Reconnect() const {
  ReconnectSettings settings;
  settings.max_failures = clientConfig.MaxRetryCount;
  settings.max_wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(clientConfig.MaxRetryInterval);
  return settings;
}

Status BridgingLogic::Start(std::shared_ptr<RunContext> run_ctx, std::function<void()> give_up) {
  Debugf("API requests go %s", Route(apiProxy));
  Debugf("Tunnel goes %s", Route(tunnelProxy));
  // Nothing else protects the traffic: the SSH host key is checked only against
  // a pinned fingerprint.
  if (ToLower(clientConfig.Server.substr(0, 5)) == "http:" && clientConfig.Fingerprint.empty()) {
    Infof("%s", kNotEncrypted);
  }
  if (Status created = CreateSession(); !created) return created;
  Infof("Session created.");
  TunnelSupervisor::Steps steps;
  // The supervisor lets go of its steps when it ends: holding the logic is no lasting cycle.
  steps.dial = [self = shared_from_this()] { return self->DialTunnel(); };
  steps.attach = [self = shared_from_this()] { return self->AttachLocalEndpoint(); };
  steps.give_up = std::move(give_up);
  auto tunnel = std::make_shared<TunnelSupervisor>(Logger, Reconnect(), std::move(steps),
                                                   run_ctx->Executor());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ctx = run_ctx;
    supervisor = tunnel;
  }
  Spawn(run_ctx->Executor(), [](std::shared_ptr<TunnelSupervisor> tunnel) -> asio::awaitable<void> {
    co_await tunnel->Run();
  }(tunnel));
  return Ok();
}

Status BridgingLogic::CreateSession() {
  HttpRequest request;
  request.method = "POST";
  request.url = clientConfig.Server + std::string(bridgingConfig.Kind->CreatePath());
  request.body = StartBridgeBody(bridgingConfig);
  request.connect_timeout = kCreateConnectTimeout;
  request.timeout = kCreateTimeout;
  request.proxy = apiProxy;
  Infof("Connecting to %s", request.url);

  clientConfig.Headers->Set(kContentType, kJson);
  request.headers = clientConfig.Headers->Snapshot();

  Result<HttpResponse> response = SendHttpRequest(request);
  if (!response) return response.error();

  if (response->status == 200) {
    Infof("Response type is %s", response->status_text);
    Result<std::string> id = DecodeJsonString(response->body);
    if (id && StartsWithJsonString(response->body) && IsValidSessionId(*id)) {
      Infof("New bridging session is %s", *id);
      std::lock_guard<std::mutex> lock(mutex_);
      bridgingSessionId = *id;
      return Ok();
    }
  }
  return Errorf("Unable to create bridging session at corvane: %s", PrintableText(response->body));
}

Status BridgingLogic::Terminate() {
  Infof("Terminating mobile bridge session.");
  std::shared_ptr<TunnelSupervisor> tunnel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tunnel = supervisor;
  }
  // No new attempt may start while the run ends.
  if (tunnel) tunnel->Stop();
  std::string id;
  std::shared_ptr<RunContext> run_ctx;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = bridgingSessionId;
    run_ctx = ctx;
  }
  // Without a session id there is nothing on the service to delete.
  if (!id.empty()) {
    HttpRequest request;
    request.method = "DELETE";
    request.url = Sprintf("%s/connect/vezavevuveri/%s", clientConfig.Server, id);
    request.timeout = kDeleteTimeout;
    request.proxy = apiProxy;
    clientConfig.Headers->Set(kContentType, kJson);
    request.headers = clientConfig.Headers->Snapshot();
    if (Result<HttpResponse> response = SendHttpRequest(request); !response) {
      Infof("Unable to terminate bridge session at corvane: %s (let's ignore that for once)",
            response.error());
    }
  }
  if (run_ctx) run_ctx->Cancel();
  return Ok();
}

}  // namespace dz::session

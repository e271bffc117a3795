#include "session/bridging_client.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "base/format.h"
#include "base/version.h"
#include "session/bridging_logic.h"
#include "session/fingerprint.h"
#include "session/url.h"
#include "session/user.h"

namespace dz::session {
namespace {

constexpr auto kRunSleepStep = std::chrono::seconds(1);

// What a proxy URL's user information must not hold unencoded.
constexpr char kUserInfoNotEncoded[] =
    "invalid user information: '/', '?', '#' and '@' in a user name or password must be "
    "percent-encoded";

// The URL parser's error about `proxy`, without anything of its user
// information: the parser's words may quote any part of the text, so they are
// the words it has for the text with that part hidden.
std::string WithoutPassword(const Error& parse_error, const std::string& proxy) {
  const std::string shown = RedactProxyUrl(proxy);
  if (shown == proxy) return parse_error.Text();
  if (auto hidden = Url::Parse(shown); !hidden) return hidden.error().Text();
  // Only the hidden part was wrong.
  return "parse " + Quote(shown) + ": " + kUserInfoNotEncoded;
}

}  // namespace

Status Client::verifyServer(std::span<const uint8_t> key_blob) const {
  const std::string fingerprint = FingerprintKey(key_blob);
  if (!config.Fingerprint.empty() && !fingerprint.starts_with(config.Fingerprint)) {
    return MakeError("Invalid fingerprint (%s)", fingerprint);
  }
  Debugf("Fingerprint %s", fingerprint);
  return Ok();
}

std::shared_ptr<BridgingLogic> BridgingClient::GetBridgingLogic() const {
  std::lock_guard<std::mutex> lock(logic_mutex_);
  return bridgingLogic_;
}

void BridgingClient::SetBridgingLogic(std::shared_ptr<BridgingLogic> logic) {
  std::lock_guard<std::mutex> lock(logic_mutex_);
  bridgingLogic_ = std::move(logic);
}

Status BridgingClient::Start(const asio::any_io_executor& executor, std::function<void()> give_up) {
  auto ctx = RunContext::Create(executor);
  // Forked now, after the command has set the switches, so the logic inherits them.
  std::shared_ptr<BridgingLogic> logic =
      NewBridgingLogic(Client->Logger->Fork("bridginglogic"), *this);
  // Stored before it starts, so that an interrupt during the creation finds it.
  SetBridgingLogic(logic);
  return logic->Start(ctx, std::move(give_up));
}

Status BridgingClient::Run(const asio::any_io_executor& executor, std::function<void()> give_up) {
  Status started = Start(executor, std::move(give_up));
  if (!started && State->Report(RunEvent::kStartFailed).restore) return started;
  for (;;) std::this_thread::sleep_for(kRunSleepStep);
}

Status BridgingClient::Close() {
  if (std::shared_ptr<BridgingLogic> logic = GetBridgingLogic()) (void)logic->Terminate();
  return Ok();
}

void BridgingClient::CancelRun() {
  if (std::shared_ptr<BridgingLogic> logic = GetBridgingLogic()) logic->CancelRun();
}

Result<std::shared_ptr<BridgingClient>> NewBridgingClient(ClientConfig config,
                                                          session::BridgingConfig bridging,
                                                          std::chrono::milliseconds keepalive) {
  if (!config.Server.starts_with("http")) config.Server = "http://" + config.Server;
  if (config.MaxRetryInterval < defaults::kMinRetryInterval) {
    config.MaxRetryInterval = defaults::kReconnectCap;
  }

  auto url = Url::Parse(config.Server);
  if (!url) return url.error();

  auto client = std::make_shared<session::Client>();
  client->Logger = dz::Logger::NewLogger("client");
  client->server = WebSocketBase(std::move(*url));
  client->Logger->Info = true;
  client->Logger->Debug = false;

  if (!config.Proxy.empty()) {
    if (auto proxy = Url::Parse(config.Proxy); !proxy) {
      return MakeError("Invalid proxy URL (%s)", WithoutPassword(proxy.error(), config.Proxy));
    }
  }
  auto api_proxy = ChooseProxy(config.Server, config.Proxy, ProcessEnvironment());
  if (!api_proxy) return api_proxy.error();
  auto tunnel_proxy = ChooseProxy(client->server, config.Proxy, ProcessEnvironment());
  if (!tunnel_proxy) return tunnel_proxy.error();
  client->apiProxy = std::move(*api_proxy);
  client->tunnelProxy = std::move(*tunnel_proxy);

  auto [user, password] = ParseAuth(config.Auth);
  client->sshConfig.user = std::move(user);
  client->sshConfig.password = std::move(password);
  client->sshConfig.client_version = std::string("SSH-") + ProtocolVersion + "-client";
  client->sshConfig.keepalive_interval = keepalive;
  // Weak: the client owns these settings, so a strong reference would be a cycle.
  client->sshConfig.host_key_check = [weak = std::weak_ptr<const session::Client>(client)](
                                         std::span<const uint8_t> key) -> Status {
    const auto c = weak.lock();
    if (!c) return Error("host key check after the client was closed");
    return c->verifyServer(key);
  };
  client->reconnect.max_failures = config.MaxRetryCount;
  client->reconnect.max_wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(config.MaxRetryInterval);
  client->config = std::move(config);
  return std::make_shared<BridgingClient>(std::move(client), std::move(bridging));
}

}  // namespace dz::session

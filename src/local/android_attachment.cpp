#include "local/android_attachment.h"

#include "base/off_loop.h"
#include "base/random.h"
#include "local/netstat_probe.h"
#include "local/process.h"
#include "local/tcp_proxy.h"

namespace dz::local {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Draws ports until one is free and the proxy listens on it.
asio::awaitable<Status> StartProxyOnFreePort(const Logger& logger, std::shared_ptr<RunContext> ctx,
                                             GetSSHConn ssh, int& port) {
  Error last_cause("no port drawn");
  for (int attempt = 0; attempt < kAdbProxyPortTries; ++attempt) {
    port = static_cast<int>(RandomInt(kAdbProxyFirstPort, kAdbProxyLastPort));
    const int drawn = port;
    // Named, not a temporary inside co_await: GCC 12 destroys such temporaries twice.
    std::function<PortProbe()> probe = [drawn] { return ProbePort(drawn); };
    if (co_await RunOffLoop<PortProbe>(std::move(probe)) == PortProbe::kTaken) {
      last_cause = MakeError("port %d is in use", port);
      logger.Infof("Unable to connect to local ADB server, port not available: %s", last_cause);
      continue;
    }
    Remote endpoint;
    endpoint.LocalHost = kLoopback;
    endpoint.LocalPort = std::to_string(port);
    auto proxy = NewTCPProxy(logger, ssh, 0, endpoint);
    logger.Debugf("Starting Proxy");
    Status started = proxy->Start(ctx);
    if (started) co_return Ok();
    if (!IsAddressInUse(started.error())) co_return started;
    last_cause = started.error();
    logger.Infof("Unable to connect to local ADB server, port not available: %s", last_cause);
  }
  co_return MakeError("no free local port for the ADB link after %d tries: %w", kAdbProxyPortTries,
                      last_cause);
}

class AndroidKind : public DeviceKind {
 public:
  std::string_view Command() const override { return "android"; }
  Status Prepare() const override { return Ok(); }
  bool ChangesMachine() const override { return false; }
  std::unique_ptr<DeviceEndpoint> NewEndpoint(std::shared_ptr<Logger> logger,
                                              const KindOptions& options) const override {
    return std::make_unique<AndroidAttachment>(std::move(logger), options.Value(kAdbPathFlag));
  }
  // Nothing of the machine's was moved.
  Status Restore() const override { return Ok(); }
};

}  // namespace

const DeviceKind& AndroidDeviceKind() {
  // Never destroyed: the shutdown thread may still use it while the process exits.
  static const auto* kind = new AndroidKind();
  return *kind;
}

asio::awaitable<Status> AndroidAttachment::Attach(std::shared_ptr<RunContext> ctx, GetSSHConn ssh) {
  logger_->Infof("Starting Android Tunnel");
  if (port_ == 0) {
    int port = 0;
    Status proxy_started = co_await StartProxyOnFreePort(*logger_, ctx, ssh, port);
    if (!proxy_started) co_return proxy_started;
    port_ = port;
  }
  co_return co_await ConnectAdbServer();
}

asio::awaitable<Status> AndroidAttachment::ConnectAdbServer() {
  if (adb_path_.empty()) {
    std::function<Result<std::string>()> look_up = [] { return LookPath("adb"); };
    auto found = co_await RunOffLoop<Result<std::string>>(std::move(look_up));
    if (!found) {
      logger_->Infof("adb not found in PATH, can't connect to local adb server: %s", found.error());
      co_return found.error();
    }
    adb_path_ = *found;
  }

  auto client = NewAdbClient(adb_path_, HostPlatform(), adb_server_port_);
  if (!client) {
    logger_->Infof("Unable to connect to local ADB server: %s", client.error());
    co_return client.error();
  }
  logger_->Debugf("Connecting adbClient");
  Status connected = co_await client->Connect(kLoopback, port_);
  if (!connected) {
    logger_->Infof("Unable to connect local ADB server with corvane: %s", connected.error());
    co_return connected;
  }
  co_return Ok();
}

}  // namespace dz::local

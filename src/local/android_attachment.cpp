#include "local/android_attachment.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <optional>

#include "base/duration_text.h"
#include "base/off_loop.h"
#include "base/random.h"
#include "base/tasks.h"
#include "local/adb_device_watch.h"
#include "local/device_readiness.h"
#include "local/listener_port.h"
#include "local/netstat_probe.h"
#include "local/process.h"
#include "local/tcp_proxy.h"

namespace dz::local {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The serial this run asked the ADB server to connect, so that the end asks it
// to drop exactly that one. Written on the loop, read by the shutdown thread.
struct AdbRunSerial {
  std::mutex mutex;
  std::string adb_path;
  std::uint16_t server_port = kAdbServerPort;
  int port = 0;
};

AdbRunSerial& RunSerial() {
  // Never destroyed: the shutdown thread may still use it while the process exits.
  static auto* serial = new AdbRunSerial();
  return *serial;
}

void RememberRunSerial(const std::string& adb_path, std::uint16_t server_port, int port) {
  AdbRunSerial& serial = RunSerial();
  std::lock_guard<std::mutex> lock(serial.mutex);
  serial.adb_path = adb_path;
  serial.server_port = server_port;
  serial.port = port;
}

// Asks the ADB server to drop the run's serial, on a loop of this thread's
// own, within kAdbDisconnectLimit. A server that is not running is not started.
void DisconnectRunSerial() {
  std::string adb_path;
  std::uint16_t server_port = kAdbServerPort;
  int port = 0;
  {
    AdbRunSerial& serial = RunSerial();
    std::lock_guard<std::mutex> lock(serial.mutex);
    adb_path = serial.adb_path;
    server_port = serial.server_port;
    port = serial.port;
  }
  if (port == 0) return;
  asio::io_context io;
  AdbClient client(adb_path, server_port);
  auto done = asio::co_spawn(io, client.Disconnect(kLoopback, port), asio::use_future);
  io.run_for(kAdbDisconnectLimit);
  if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    stdlog::Printf("adb did not drop %s:%d within %s", kLoopback, port,
                   FormatDuration(kAdbDisconnectLimit));
    return;
  }
  if (Status dropped = done.get(); !dropped) {
    stdlog::Printf("adb did not drop %s:%d: %s", kLoopback, port, dropped.error());
  }
}

// Draws a port from the range, leaving out the ADB server's own ports.
int DrawAdbProxyPort() {
  return AdbProxyPortAt(static_cast<int>(RandomInt(0, kAdbProxyPortChoices - 1)));
}

// Starts the proxy at `port`; a port in use is an error of kind kAddressInUse.
Status StartProxyAt(const Logger& logger, std::shared_ptr<RunContext> ctx, GetSSHConn ssh,
                    int port) {
  Remote endpoint;
  endpoint.LocalHost = kLoopback;
  endpoint.LocalPort = std::to_string(port);
  auto proxy = NewTCPProxy(logger, ssh, 0, endpoint);
  logger.Debugf("Starting Proxy");
  return proxy->Start(ctx);
}

// Draws ports until one is free and the proxy listens on it.
asio::awaitable<Status> StartProxyOnFreePort(const Logger& logger, std::shared_ptr<RunContext> ctx,
                                             GetSSHConn ssh, int& port) {
  Error last_cause("no port drawn");
  for (int attempt = 0; attempt < kAdbProxyPortTries; ++attempt) {
    port = DrawAdbProxyPort();
    const int drawn = port;
    // Named, not a temporary inside co_await: GCC 12 destroys such temporaries twice.
    std::function<PortProbe()> probe = [drawn] { return ProbePort(drawn); };
    if (co_await RunOffLoop<PortProbe>(std::move(probe)) == PortProbe::kTaken) {
      last_cause = MakeError("port %d is in use", port);
      logger.Infof("Unable to connect to local ADB server, port not available: %s", last_cause);
      continue;
    }
    Status started = StartProxyAt(logger, ctx, ssh, port);
    if (started) co_return Ok();
    if (!IsAddressInUse(started.error())) co_return started;
    last_cause = started.error();
    logger.Infof("Unable to connect to local ADB server, port not available: %s", last_cause);
  }
  co_return MakeError("no free local port for the ADB link after %d tries: %w", kAdbProxyPortTries,
                      last_cause);
}

constexpr const char* kPortFlag = "port";

// The value of --port: 0 when not given.
Result<int> ChosenPort(const KindOptions& options) {
  const std::string text = options.Value(kPortFlag);
  if (text.empty()) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || port > 65535) {
      return MakeError("--port %q is not a port number: give one from 1 to 65535", text);
    }
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) {
    return MakeError("--port %d is out of range: give one from 1 to 65535", port);
  }
  return port;
}

class AndroidKind : public DeviceKind {
 public:
  std::string_view Command() const override { return "android"; }
  // --port: the port to listen on, so that the serial stays from run to run.
  // Not in the option table, which is the command's own.
  std::vector<KindFlag> Flags() const override { return {{kPortFlag, ""}}; }
  Status CheckOptions(const KindOptions& options) const override {
    auto port = ChosenPort(options);
    if (!port) return port.error();
    return *port == 0 ? Ok() : CheckAdbProxyPort(*port);
  }
  Status Prepare() const override { return Ok(); }
  bool ChangesMachine() const override { return false; }
  std::unique_ptr<DeviceEndpoint> NewEndpoint(std::shared_ptr<Logger> logger,
                                              const KindOptions& options) const override {
    AndroidAttachmentOptions own;
    const Result<int> port = ChosenPort(options);
    own.port = port ? *port : 0;
    return std::make_unique<AndroidAttachment>(std::move(logger), options.Value(kAdbPathFlag),
                                               std::move(own));
  }
  // Nothing of the machine's was moved; the ADB server forgets our device at
  // once instead of re-dialling it for a minute. Never fails the end.
  Status Restore() const override {
    DisconnectRunSerial();
    return Ok();
  }
};

}  // namespace

int AdbProxyPortAt(int index) {
  int port = kAdbProxyFirstPort + index;
  if (port >= kAdbServerPort) ++port;
  if (port >= kEmulatorFirstPort) port += kEmulatorLastPort - kEmulatorFirstPort + 1;
  return port;
}

Status CheckAdbProxyPort(int port) {
  if (port < 1 || port > 65535) {
    return MakeError("port %d is out of range: give one from 1 to 65535", port);
  }
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io);
  error_code ec;
  listener.open(asio::ip::tcp::v4(), ec);
  if (!ec) ClaimListenerPort(listener);
  if (!ec)
    listener.bind({asio::ip::make_address_v4(kLoopback), static_cast<std::uint16_t>(port)}, ec);
  if (ec == asio::error::address_in_use) {
    return Error(Sprintf("port %d is in use on %s", port, kLoopback), ErrorKind::kAddressInUse);
  }
  if (ec) return MakeError("port %d cannot be listened on: %s", port, ec.message());
  return Ok();
}

const DeviceKind& AndroidDeviceKind() {
  // Never destroyed: the shutdown thread may still use it while the process exits.
  static const auto* kind = new AndroidKind();
  return *kind;
}

asio::awaitable<Status> AndroidAttachment::Attach(std::shared_ptr<RunContext> ctx, GetSSHConn ssh) {
  logger_->Infof("Starting Android Tunnel");
  if (port_ == 0 && options_.port != 0) {
    // A chosen port is the user's serial: never another in its place.
    Status proxy_started = StartProxyAt(*logger_, ctx, ssh, options_.port);
    if (!proxy_started) co_return proxy_started;
    port_ = options_.port;
  } else if (port_ == 0) {
    int port = 0;
    Status proxy_started = co_await StartProxyOnFreePort(*logger_, ctx, ssh, port);
    if (!proxy_started) co_return proxy_started;
    port_ = port;
  }
  Status connected = co_await ConnectAdbServer(ctx);
  if (connected) WatchUntilReady(ctx);
  co_return connected;
}

void AndroidAttachment::WatchUntilReady(const std::shared_ptr<RunContext>& ctx) {
  // One watch at a time: the one of a connection that has been lost ends.
  if (watch_) watch_->Cancel();
  watch_ = RunContext::Create(ctx->Executor());
  auto client = NewAdbClient(adb_path_, HostPlatform(), options_.adb_server_port);
  if (!client) return;
  const std::string serial = Sprintf("%s:%d", kLoopback, port_);
  std::function<void(const AdbDeviceState&)> changed = [](const AdbDeviceState& state) {
    if (!state.Ready()) ReportDeviceNotReady(state.Describe());
  };
  auto watch = [](AdbClient client, std::string serial, std::shared_ptr<RunContext> watch_ctx,
                  std::shared_ptr<RunContext> run_ctx, std::shared_ptr<Logger> logger,
                  std::function<void(const AdbDeviceState&)> changed) -> asio::awaitable<void> {
    Status ready =
        co_await WaitForAdbDevice(std::move(client), serial, watch_ctx, logger, std::move(changed));
    if (!ready || run_ctx->Done()) co_return;
    const std::string line = Sprintf("Device ready: adb -s %s", serial);
    logger->Infof("%s", line);
    ReportDeviceReady(serial, line);
  };
  Spawn(ctx->Executor(), watch(std::move(*client), serial, watch_, ctx, logger_, changed));
}

asio::awaitable<Status> AndroidAttachment::ConnectAdbServer(std::shared_ptr<RunContext> ctx) {
  if (adb_path_.empty()) {
    std::function<Result<std::string>()> look_up = [] { return LookPath("adb"); };
    auto found = co_await RunOffLoop<Result<std::string>>(std::move(look_up));
    if (!found) {
      logger_->Infof("adb not found in PATH, can't connect to local adb server: %s", found.error());
      co_return found.error();
    }
    adb_path_ = *found;
  }

  auto client = NewAdbClient(adb_path_, HostPlatform(), options_.adb_server_port);
  if (!client) {
    logger_->Infof("Unable to connect to local ADB server: %s", client.error());
    co_return client.error();
  }
  RememberRunSerial(adb_path_, options_.adb_server_port, port_);
  asio::steady_timer pause(ctx->Executor());
  for (std::size_t retry = 0;; ++retry) {
    logger_->Debugf("Connecting adbClient");
    Status connected = co_await client->Connect(kLoopback, port_);
    if (connected) co_return Ok();
    logger_->Infof("Unable to connect local ADB server with corvane: %s", connected.error());
    if (connected.error().Kind() == ErrorKind::kRefused && retry == 0) {
      logger_->Infof("%s", AdbUnauthorizedText(Sprintf("%s:%d", kLoopback, port_)));
    }
    if (retry == options_.connect_retry_waits.size() || ctx->Done()) co_return connected;
    pause.expires_after(options_.connect_retry_waits[retry]);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace dz::local

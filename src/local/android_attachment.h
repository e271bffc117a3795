#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/result.h"
#include "base/run_context.h"
#include "local/adb_client.h"
#include "local/device_kind.h"
#include "local/tunnel_proxy.h"

namespace dz::local {

// Local ports the attachment draws from; below 1024 needs rights we do not ask for.
inline constexpr int kAdbProxyFirstPort = 1024;
inline constexpr int kAdbProxyLastPort = 59999;
// Never drawn: the ADB server probes 5555 to 5585 as emulators' ports when it
// starts, and listens at 5037 itself.
inline constexpr int kEmulatorFirstPort = 5555;
inline constexpr int kEmulatorLastPort = 5585;
// Ports drawn before giving up when every one is taken.
inline constexpr int kAdbProxyPortTries = 10;

// How many ports the draw chooses from, and the `index`-th of them in
// ascending order (0 <= index < kAdbProxyPortChoices).
inline constexpr int kAdbProxyPortChoices =
    kAdbProxyLastPort - kAdbProxyFirstPort + 1 - (kEmulatorLastPort - kEmulatorFirstPort + 1) - 1;
int AdbProxyPortAt(int index);

// Checks a port given to listen on: one line saying what is wrong when it is
// out of range or already taken on 127.0.0.1. Blocks briefly: binds and
// closes a socket.
Status CheckAdbProxyPort(int port);

// The waits before the ADB server is asked again to connect after it said it
// could not (a device still in its handshake, a key not yet accepted): about
// 15 s in all, the ADB server's own wait for a handshake and then some.
inline constexpr std::chrono::milliseconds kAdbConnectRetryWaits[] = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8)};
// How long the end waits for the ADB server to drop our serial.
inline constexpr std::chrono::seconds kAdbDisconnectLimit{2};

// The android kind, for FindDeviceKind: nothing is readied before the tunnel;
// its endpoint is an AndroidAttachment, and at the end it asks the ADB server
// to drop the serial the run connected, within kAdbDisconnectLimit.
const DeviceKind& AndroidDeviceKind();

struct AndroidAttachmentOptions {
  std::uint16_t adb_server_port = kAdbServerPort;
  // The port to listen on; 0 draws a free one.
  int port = 0;
  std::vector<std::chrono::milliseconds> connect_retry_waits{std::begin(kAdbConnectRetryWaits),
                                                             std::end(kAdbConnectRetryWaits)};
};

// Makes the remote Android device appear to the local ADB server: a TCP
// channel proxy on 127.0.0.1 at a drawn free port (or the one chosen), and a
// request to the ADB server to connect to it. Looks adb up on PATH when no
// path was given and keeps what it found.
class AndroidAttachment : public DeviceEndpoint {
 public:
  AndroidAttachment(std::shared_ptr<Logger> logger, std::string adb_path,
                    AndroidAttachmentOptions options = {})
      : logger_(std::move(logger)), adb_path_(std::move(adb_path)), options_(std::move(options)) {}

  // The first call starts the proxy; every call (again after each reconnect,
  // when the ADB server has dropped the device) asks the ADB server to connect
  // to it, again after each wait of `connect_retry_waits` while the server
  // says it could not. Fails with the step's error; the proxy, once started,
  // keeps listening until `ctx` ends.
  asio::awaitable<Status> Attach(std::shared_ptr<RunContext> ctx, GetSSHConn ssh) override;

  const std::string& AdbPath() const { return adb_path_; }
  // The proxy's port; 0 until it listens.
  int Port() const { return port_; }

 private:
  asio::awaitable<Status> ConnectAdbServer(std::shared_ptr<RunContext> ctx);
  // Follows the ADB server's view of our serial until it is "device", then
  // says so in one line and tells the readiness sink; states on the way go
  // to the sink as not ready.
  void WatchUntilReady(const std::shared_ptr<RunContext>& ctx);

  std::shared_ptr<Logger> logger_;
  std::string adb_path_;
  AndroidAttachmentOptions options_;
  int port_ = 0;
  // Ends the watch of the connection before.
  std::shared_ptr<RunContext> watch_;
};

}  // namespace dz::local

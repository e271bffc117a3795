#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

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
// Ports drawn before giving up when every one is taken.
inline constexpr int kAdbProxyPortTries = 10;

// The android kind, for FindDeviceKind: nothing is readied before the tunnel
// and nothing put back at the end; its endpoint is an AndroidAttachment.
const DeviceKind& AndroidDeviceKind();

// Makes the remote Android device appear to the local ADB server: a TCP
// channel proxy on 127.0.0.1 at a drawn free port, and a request to the ADB
// server to connect to it. Looks adb up on PATH when no path was given and
// keeps what it found.
class AndroidAttachment : public DeviceEndpoint {
 public:
  AndroidAttachment(std::shared_ptr<Logger> logger, std::string adb_path,
                    std::uint16_t adb_server_port = kAdbServerPort)
      : logger_(std::move(logger)),
        adb_path_(std::move(adb_path)),
        adb_server_port_(adb_server_port) {}

  // The first call starts the proxy; every call (again after each reconnect,
  // when the ADB server has dropped the device) asks the ADB server to connect
  // to it. Fails with the step's error; the proxy, once started, keeps
  // listening until `ctx` ends.
  asio::awaitable<Status> Attach(std::shared_ptr<RunContext> ctx, GetSSHConn ssh) override;

  const std::string& AdbPath() const { return adb_path_; }
  // The proxy's port; 0 until it listens.
  int Port() const { return port_; }

 private:
  asio::awaitable<Status> ConnectAdbServer();

  std::shared_ptr<Logger> logger_;
  std::string adb_path_;
  std::uint16_t adb_server_port_;
  int port_ = 0;
};

}  // namespace dz::local

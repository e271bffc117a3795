#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/stream.h"
#include "local/adb_protocol.h"
#include "local/platform.h"

namespace dz::local {

// Port of the local ADB server.
inline constexpr std::uint16_t kAdbServerPort = 5037;

// The link to the local ADB server at localhost:<port>, started through the adb
// executable when it is not running.
class AdbClient {
 public:
  AdbClient(std::string adb_path, std::uint16_t server_port)
      : adb_path_(std::move(adb_path)), server_port_(server_port) {}

  // Asks the server to connect to the device at host:port ("host:connect:%s:%d").
  // Success only when the server says it is connected (CheckAdbConnectReply).
  asio::awaitable<Status> Connect(std::string host, int port);

  // Asks the server to drop the device at host:port, and only that one
  // ("host:disconnect:%s:%d"). A server that is not running is left so: there
  // is nothing to drop, and that is success.
  asio::awaitable<Status> Disconnect(std::string host, int port);

  // What the server says of `serial` now. Does not start a server.
  asio::awaitable<Result<AdbDeviceState>> DeviceState(std::string serial);

 private:
  // Whether a request may start the server when nobody listens.
  enum class WhenDown { kStartServer, kReport };
  // The server's answer to one request.
  struct Reply {
    enum class Status { kNoServer, kOkay, kFail };
    // kNoServer only when nobody listens and the request was not to start one.
    Status status = Status::kNoServer;
    // The server's text (escape before showing).
    std::string message;
  };
  // Sends one request on a connection of its own and reads the answer. Fails
  // when the server cannot be reached (or started), or the answer not read.
  asio::awaitable<Result<Reply>> Request(std::string text, WhenDown when_down);
  // Starts the server with "<adb> -L tcp:localhost:<port> start-server", off the loop.
  asio::awaitable<Status> StartServer();

  std::string adb_path_;
  std::uint16_t server_port_;
};

// Checks that `adb_path` names a regular file (on POSIX also executable; on
// Windows ending in ".exe", ".cmd" or ".bat", case included) and makes a client
// for the server on `server_port`. Does not contact the server.
Result<AdbClient> NewAdbClient(const std::string& adb_path, Platform platform,
                               std::uint16_t server_port = kAdbServerPort);

}  // namespace dz::local

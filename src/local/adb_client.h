#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "base/stream.h"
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
  // Any answer but FAIL followed by a readable message is success.
  asio::awaitable<Status> Connect(std::string host, int port);

 private:
  // Sends one request on a connection of its own and reads the answer.
  asio::awaitable<Status> Request(std::string text);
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

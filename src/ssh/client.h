#pragma once

// SSH client (RFC 4251-4254) over any Stream. Everything here runs on the event
// loop thread that owns the stream.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/run_defaults.h"
#include "base/step_trace.h"
#include "base/stream.h"

namespace dz::ssh {

// Called at every key exchange with the server's host key in its wire encoding
// (RFC 4253 section 6.6); an error fails the key exchange and the connection.
using HostKeyCheck = std::function<Status(std::span<const std::uint8_t> key_blob)>;

struct ClientSettings {
  std::string user;
  std::string password;
  // Sent as the identification line, followed by CR LF.
  std::string client_version;
  HostKeyCheck host_key_check;
  // Our side starts a new key exchange after this much traffic or time.
  std::uint64_t rekey_bytes = std::uint64_t{1} << 30;
  std::chrono::seconds rekey_interval = std::chrono::hours(1);
  // After this long without anything received, the connection asks the server
  // for a reply; after three times this long it ends with kKeepaliveTimeoutText.
  // Zero turns the probes off.
  std::chrono::milliseconds keepalive_interval = defaults::kKeepaliveInterval;
  // Bound on the version exchange, the first key exchange and the authentication.
  std::chrono::milliseconds handshake_limit = defaults::kSshHandshakeLimit;
  // Offered algorithms in order of preference; empty means every supported one.
  std::vector<std::string> kex_algorithms;
  std::vector<std::string> host_key_algorithms;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  // Where the steps of the handshake are timed; none when empty.
  std::shared_ptr<StepTrace> trace;
};

// What the last key exchange agreed on.
struct Algorithms {
  std::string kex;
  std::string host_key;
  std::string cipher_client_to_server;
  std::string cipher_server_to_client;
  std::string mac_client_to_server;  // empty for AEAD ciphers
  std::string mac_server_to_client;
};

// A global or channel request from the server.
struct Request {
  std::string type;
  bool want_reply = false;
  std::vector<std::uint8_t> payload;
  // Sends the success or failure reply (only when want_reply is set). Replies
  // must be given in the order the requests came in.
  std::function<void(bool ok)> reply;
};

// Default window and packet size offered when opening a channel.
inline constexpr std::uint32_t kDefaultWindow = 2097152;
inline constexpr std::uint32_t kDefaultMaxPacket = 32768;

// One SSH channel: a byte stream. Close sends the channel close and makes a
// pending read or write complete with an error.
class Channel : public Stream {
 public:
  // The next request the server sent on this channel; empty once the channel has ended.
  virtual asio::awaitable<std::optional<Request>> NextRequest() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Opens a channel of `type` with no type-specific data. A refusal gives
  // "ssh: rejected: <reason> (<server's message>)".
  virtual asio::awaitable<Result<std::shared_ptr<Channel>>> OpenChannel(
      std::string type, std::uint32_t window = kDefaultWindow,
      std::uint32_t max_packet = kDefaultMaxPacket) = 0;

  // The next global request from the server; empty once the connection has ended.
  virtual asio::awaitable<std::optional<Request>> NextGlobalRequest() = 0;

  // Returns when the connection has ended, with the cause ("EOF" when the server
  // closed the stream in order).
  virtual asio::awaitable<Error> Wait() = 0;

  // Ends the connection and closes the stream.
  virtual void Close() = 0;
  // True once the connection has ended (Wait would return at once).
  virtual bool Ended() const = 0;

  virtual Algorithms NegotiatedAlgorithms() const = 0;
  virtual std::string ServerVersion() const = 0;
};

// The cause Wait reports when the server stayed silent for three keepalive intervals.
inline constexpr char kKeepaliveTimeoutText[] = "ssh: keepalive timeout";

// Runs the version exchange, the first key exchange and the authentication
// ("none", then "password" if offered) over `stream`, within
// settings.handshake_limit. On failure the stream is closed and the error text
// begins "ssh: handshake failed: "; when no method is left it contains "unable
// to authenticate", and past the limit it is "ssh: handshake failed: timeout
// after <limit>".
asio::awaitable<Result<std::shared_ptr<Connection>>> Handshake(std::unique_ptr<Stream> stream,
                                                               ClientSettings settings);

}  // namespace dz::ssh

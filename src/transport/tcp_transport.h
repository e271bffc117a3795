#pragma once

// The byte stream under a WebSocket straight over TCP; tls_transport.h is the
// one for TLS over TCP.

#include <boost/asio/ip/tcp.hpp>

#include "base/stream.h"

namespace dz {

class TcpTransport final : public Stream {
 public:
  explicit TcpTransport(asio::ip::tcp::socket socket);

  // Reads at least one byte into `buffer`, or fails.
  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override;
  // Writes all of `buffer` in as few system calls as the socket allows, or fails.
  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override;
  // Closes the network connection at once; pending operations then fail.
  void Close() override;

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace dz

#pragma once

// The byte stream under a WebSocket: a TCP socket, or TLS over one
// (tls_transport.h).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <tuple>

namespace dz {

namespace asio = boost::asio;
using boost::system::error_code;

class WebSocketTransport {
 public:
  virtual ~WebSocketTransport() = default;

  virtual asio::any_io_executor GetExecutor() = 0;
  // Reads at least one byte into `buffer`, or fails.
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) = 0;
  // Writes all of `buffer` in as few system calls as the stream allows, or fails.
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> WriteAll(
      asio::const_buffer buffer) = 0;
  // Closes the network connection at once; pending operations then fail.
  virtual void Close() = 0;
};

// The most bytes the kernel may hold unsent on a WebSocket's TCP socket. What
// waits there can no longer be reordered, so a keystroke queued behind it waits
// for all of it; the rest waits in our own queues, where the order is ours. The
// socket reports itself writable only below this, so every write waits for it.
inline constexpr int kMaxKernelUnsentBytes = 16 * 1024;

// A WebSocket straight over TCP.
class TcpTransport final : public WebSocketTransport {
 public:
  explicit TcpTransport(asio::ip::tcp::socket socket);

  asio::any_io_executor GetExecutor() override { return socket_.get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override;
  asio::awaitable<std::tuple<error_code, std::size_t>> WriteAll(asio::const_buffer buffer) override;
  void Close() override;

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace dz

/*
 * Passes bytes unchanged between callers and one owned TCP socket, applying the kernel's unsent
 * limit before any write.
 */
#include "transport/tcp_transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/kernel_unsent_limit.h"

namespace dz {
namespace {

// A failed read returns its error in the tuple; plain use_awaitable would throw it.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

TcpTransport::TcpTransport(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  LimitKernelUnsentBytes(socket_);
}

asio::awaitable<std::tuple<error_code, std::size_t>> TcpTransport::ReadSome(
    asio::mutable_buffer buffer) {
  co_return co_await socket_.async_read_some(buffer, kAsTuple);
}

asio::awaitable<std::tuple<error_code, std::size_t>> TcpTransport::Write(
    asio::const_buffer buffer) {
  co_return co_await WriteWithinUnsentCap(socket_, buffer);
}

void TcpTransport::Close() {
  error_code ignored;
  // An error here, such as not_connected, must not keep close from running.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace dz

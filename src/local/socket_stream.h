/*
 * Adapts an asio socket to the Stream interface, so that code moving bytes can treat TCP and
 * Unix-domain connections alike. Errors come back in the returned tuple instead of being thrown.
 */
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/stream.h"

namespace dz::local {

// A Stream over an accepted or connected asio socket (TCP or Unix-domain).
template <typename Socket>
class SocketStream : public Stream {
 public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override {
    // Completes with whatever has arrived, which may be less than the buffer holds.
    co_return co_await socket_.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override {
    // Repeats partial sends until the whole buffer is out or an error occurs, so two writes must
    // not overlap on one socket.
    co_return co_await asio::async_write(socket_, buffer, asio::as_tuple(asio::use_awaitable));
  }

  // Cancels pending operations (they complete with operation_aborted).
  void Close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  Socket socket_;
};

using TcpStream = SocketStream<asio::ip::tcp::socket>;
using UnixStream = SocketStream<asio::local::stream_protocol::socket>;

}  // namespace dz::local

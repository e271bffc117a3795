#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "base/stream.h"

namespace dz::testing {

// One connection of a scripted ADB server: records the framed request, answers
// `reply`, then either closes or waits for the client to close.
inline asio::awaitable<void> ServeOnce(asio::ip::tcp::acceptor& acceptor, std::string reply,
                                       bool close_after, std::string& request) {
  auto [accept_error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  if (accept_error) co_return;
  char length[4];
  co_await asio::async_read(socket, asio::buffer(length), asio::as_tuple(asio::use_awaitable));
  std::string text(std::stoul(std::string(length, 4), nullptr, 16), '\0');
  co_await asio::async_read(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  request = std::string(length, 4) + text;
  co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  if (close_after) co_return;
  char rest[64];
  while (!std::get<0>(
      co_await socket.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable)))) {
  }
}

}  // namespace dz::testing

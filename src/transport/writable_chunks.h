#pragma once

// A write that hands the kernel a bounded chunk each time the socket reports
// itself writable, for a system where the low-water mark of unsent bytes
// delays only that report and a send still fills the whole send buffer
// (kernel_unsent_limit_macos.cpp). With the mark at `chunk` too, the kernel
// never holds more than about two chunks unsent.

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <tuple>

namespace dz {

// Writes all of `buffer` to `socket` (an Asio stream socket, or anything with
// its async_wait and async_write_some), at most `chunk` bytes per write, each
// after a wait for writability: the bytes written and the first failure.
template <typename Socket>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> WriteInWritableChunks(
    Socket& socket, boost::asio::const_buffer buffer, std::size_t chunk) {
  constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  std::size_t written = 0;
  while (written < buffer.size()) {
    auto [waited] = co_await socket.async_wait(boost::asio::socket_base::wait_write, kAsTuple);
    if (waited) co_return std::tuple{waited, written};
    const std::size_t size = std::min(chunk, buffer.size() - written);
    auto [ec, n] =
        co_await socket.async_write_some(boost::asio::buffer(buffer + written, size), kAsTuple);
    written += n;
    if (ec) co_return std::tuple{ec, written};
  }
  co_return std::tuple{boost::system::error_code{}, written};
}

}  // namespace dz

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/stream.h"
#include "transport/kernel_unsent_limit.h"

namespace dz {

// Linux (since 3.12) counts the mark in send() itself: the socket takes no more
// once that much waits unsent, and reports itself writable again below it.
void LimitKernelUnsentBytes(asio::ip::tcp::socket& socket) {
  using NotSentLowWater = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  error_code ignored;
  socket.set_option(NotSentLowWater(kMaxKernelUnsentBytes), ignored);
}

// So a plain write keeps within the cap.
asio::awaitable<std::tuple<error_code, std::size_t>> WriteWithinUnsentCap(
    asio::ip::tcp::socket& socket, asio::const_buffer buffer) {
  co_return co_await asio::async_write(socket, buffer, asio::as_tuple(asio::use_awaitable));
}

}  // namespace dz

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "base/stream.h"
#include "transport/kernel_unsent_limit.h"
#include "transport/writable_chunks.h"

namespace dz {

// Darwin has the mark too, but it only delays the writable report (kqueue,
// select) until less than that waits unsent; send() still takes as much as the
// send buffer holds, and macOS sizes that buffer automatically, to MiB.
void LimitKernelUnsentBytes(asio::ip::tcp::socket& socket) {
  using NotSentLowWater = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  error_code ignored;
  socket.set_option(NotSentLowWater(kMaxKernelUnsentBytes), ignored);
}

// Asio's reactor writes before it waits, which would fill that buffer: each
// write here waits for the report and hands over at most the cap, so less than
// twice the cap waits unsent.
asio::awaitable<std::tuple<error_code, std::size_t>> WriteWithinUnsentCap(
    asio::ip::tcp::socket& socket, asio::const_buffer buffer) {
  co_return co_await WriteInWritableChunks(socket, buffer, kMaxKernelUnsentBytes);
}

}  // namespace dz

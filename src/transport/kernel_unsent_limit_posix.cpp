#include <netinet/in.h>
#include <netinet/tcp.h>

#include "transport/kernel_unsent_limit.h"
#include "transport/websocket_transport.h"

namespace dz {

// Linux (since 3.12) and macOS both have the mark.
void LimitKernelUnsentBytes(asio::ip::tcp::socket& socket) {
  using NotSentLowWater = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  error_code ignored;
  socket.set_option(NotSentLowWater(kMaxKernelUnsentBytes), ignored);
}

}  // namespace dz

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "transport/kernel_unsent_limit.h"
#include "transport/websocket_transport.h"

namespace dz {

void LimitKernelUnsentBytes(asio::ip::tcp::socket& socket) {
#ifdef TCP_NOTSENT_LOWAT
  using NotSentLowWater = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  error_code ignored;
  socket.set_option(NotSentLowWater(kMaxKernelUnsentBytes), ignored);
#else
  (void)socket;
#endif
}

}  // namespace dz

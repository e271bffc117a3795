#include <netinet/in.h>
#include <netinet/tcp.h>

#include "transport/kernel_unsent_limit.h"

namespace dz {

// Linux (since 3.12) and macOS both have the mark.
void LimitKernelUnsentBytes(boost::asio::ip::tcp::socket& socket) {
  using NotSentLowWater =
      boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>;
  boost::system::error_code ignored;
  socket.set_option(NotSentLowWater(kMaxKernelUnsentBytes), ignored);
}

}  // namespace dz

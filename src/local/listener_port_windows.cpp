#include <winsock2.h>

#include "local/listener_port.h"

namespace dz::local {

// On Windows SO_REUSEADDR would let another process bind the very port we
// listen on and steal its connections; exclusive use refuses that, and Windows
// binds a port in TIME_WAIT again without any option.
void ClaimListenerPort(boost::asio::ip::tcp::acceptor& listener) {
  using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  boost::system::error_code ignored;
  listener.set_option(ExclusiveAddressUse(true), ignored);
}

}  // namespace dz::local

#include "local/listener_port.h"

namespace dz::local {

// SO_REUSEADDR here only lets a port in TIME_WAIT be bound again; a second
// listener on the same port is still refused.
void ClaimListenerPort(boost::asio::ip::tcp::acceptor& listener) {
  boost::system::error_code ignored;
  listener.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ignored);
}

}  // namespace dz::local

#pragma once

// How a local listener holds its port differs by platform
// (listener_port_posix.cpp, listener_port_windows.cpp).

#include <boost/asio/ip/tcp.hpp>

namespace dz::local {

// Prepares an opened, not yet bound listener so that the port is ours alone
// while we listen, yet can be taken again at once after a run whose
// connections linger in TIME_WAIT. A failure leaves the default in place.
void ClaimListenerPort(boost::asio::ip::tcp::acceptor& listener);

}  // namespace dz::local

#include "local/listener_port.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace dz::local {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The drawn port stays ours while we listen: another program that asks for
// address reuse (which on Windows would let it share the port and take our
// connections) is refused.
TEST(ClaimListenerPort, AnotherListenerCannotShareThePort) {
  asio::io_context io;
  tcp::acceptor ours(io);
  ours.open(tcp::v4());
  ClaimListenerPort(ours);
  ours.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  ours.listen();

  tcp::acceptor intruder(io);
  intruder.open(tcp::v4());
  intruder.set_option(tcp::acceptor::reuse_address(true));
  boost::system::error_code ec;
  intruder.bind(ours.local_endpoint(), ec);
  EXPECT_TRUE(ec) << "a second listener bound the same port";
}

}  // namespace
}  // namespace dz::local

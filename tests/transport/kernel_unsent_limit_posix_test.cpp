#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>

#include "transport/kernel_unsent_limit.h"

namespace dz {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Linux and macOS both have the mark; the cap must reach the kernel, not be
// skipped quietly as on a system without it.
TEST(LimitKernelUnsentBytes, TheKernelHoldsTheCap) {
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket socket(io);
  socket.connect(listener.local_endpoint());
  LimitKernelUnsentBytes(socket);
  int mark = 0;
  socklen_t size = sizeof mark;
  ASSERT_EQ(::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, &size), 0);
  EXPECT_EQ(mark, kMaxKernelUnsentBytes);
}

}  // namespace
}  // namespace dz

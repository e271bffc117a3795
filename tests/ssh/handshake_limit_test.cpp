// The handshake's time limit against servers that stop answering part way.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "connection_fake_transport.h"
#include "local/socket_stream.h"
#include "ssh/client.h"

namespace dz::ssh {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::RunBounded;

TEST(HandshakeLimit, ServerThatStallsFailsTheHandshakeAtTheLimit) {
  const struct {
    const char* name;
    std::string server_says;
  } cases[] = {
      {"never says anything", ""},
      {"stops after its version line", "SSH-2.0-stall\r\n"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    // Port 0 lets the system pick a free port, which the client then reads back from
    // local_endpoint().
    tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Held outside the coroutine so that it stays open for the whole case. Were it closed, the
    // client would see the connection end and could fail before the limit runs out.
    tcp::socket server_side(io);
    RunBounded(io, [&]() -> asio::awaitable<void> {
      tcp::socket client(io);
      // Connecting before accepting works in one coroutine because the listening socket's backlog
      // completes the connection.
      co_await client.async_connect(server.local_endpoint(), asio::use_awaitable);
      server_side = co_await server.async_accept(asio::use_awaitable);
      if (!c.server_says.empty()) {
        co_await asio::async_write(server_side, asio::buffer(c.server_says), asio::use_awaitable);
      }
      ClientSettings settings;
      settings.client_version = "SSH-2.0-test";
      settings.host_key_check = [](std::span<const std::uint8_t>) { return Ok(); };
      settings.handshake_limit = 200ms;
      auto handshake =
          co_await Handshake(std::make_unique<local::TcpStream>(std::move(client)), settings);
      EXPECT_FALSE(handshake.ok()) << c.name;
      if (!handshake.ok()) {
        // The exact text tells the time limit's failure from any other, such as a refused version
        // line.
        EXPECT_EQ(handshake.error().Text(), "ssh: handshake failed: timeout after 200ms") << c.name;
      }
    }());
  }
}

}  // namespace
}  // namespace dz::ssh

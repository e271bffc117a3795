#include "ssh/connection_requests.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "connection_fake_transport.h"
#include "ssh/connection.h"
#include "ssh/messages.h"

namespace dz::ssh {
namespace {

using testing::FakeWire;
using testing::Pending;
using testing::RunBounded;
using testing::Settle;
using Fixture = testing::ConnectionOverFakeWire;

Bytes GlobalRequest(std::string_view name, bool want_reply) {
  Bytes out;
  WireWriter w(out);
  w.Byte(SSH_MSG_GLOBAL_REQUEST);
  w.String(name);
  w.Bool(want_reply);
  w.Uint32(42);  // request-specific data
  return out;
}

// The types of the messages the client has written so far, taken off the wire.
std::vector<std::uint8_t> TakeTypes(FakeWire& wire) {
  std::vector<std::uint8_t> types;
  for (const Bytes& m : wire.from_client) types.push_back(m[0]);
  wire.from_client.clear();
  return types;
}

TEST(ConnectionRequests, GlobalRepliesKeepArrivalOrderWhileNobodyDrains) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    // More requests than the queue holds, and nobody taking them yet: the
    // reader must keep going (the channel open below still gets refused).
    const std::size_t total = kMaxQueuedRequests + 2;
    for (std::size_t i = 0; i < total; ++i) {
      f.wire->Send(GlobalRequest(i == 1 ? "no-reply@test" : "keepalive@test", i != 1));
    }
    Bytes open;
    WireWriter w(open);
    w.Byte(SSH_MSG_CHANNEL_OPEN);
    w.String("forwarded-tcpip");
    w.Uint32(5);
    w.Uint32(1000);
    w.Uint32(1000);
    f.wire->Send(open);
    co_await Settle();
    // Replies wait for the queued requests in front of them; the refusal does not.
    auto refusal = co_await f.wire->Receive();
    EXPECT_EQ((*refusal)[0], SSH_MSG_CHANNEL_OPEN_FAILURE);
    WireReader in(ByteView(*refusal).subspan(1));
    EXPECT_EQ(in.Uint32(), 5u) << "refusal names the server's number";
    EXPECT_EQ(in.Uint32(), SSH_OPEN_UNKNOWN_CHANNEL_TYPE);
    EXPECT_TRUE(f.wire->from_client.empty());

    // The program drains: success to the first, failure to the rest, and
    // one request is dropped without a reply.
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < kMaxQueuedRequests; ++i) {
      auto request = co_await f.connection->NextGlobalRequest();
      if (!request) co_return;
      EXPECT_EQ(request->payload, (Bytes{0, 0, 0, 42}));
      if (i == 1) {
        EXPECT_EQ(request->type, "no-reply@test");
        EXPECT_FALSE(request->want_reply);
        continue;
      }
      EXPECT_TRUE(request->want_reply);
      if (i == 3) continue;  // dropped unanswered: refused in its turn
      request->reply(i == 0);
      expected.push_back(i == 0 ? SSH_MSG_REQUEST_SUCCESS : SSH_MSG_REQUEST_FAILURE);
      if (i == 2) expected.push_back(SSH_MSG_REQUEST_FAILURE);  // for request 3
    }
    // The two that found the queue full were refused after the others.
    expected.push_back(SSH_MSG_REQUEST_FAILURE);
    expected.push_back(SSH_MSG_REQUEST_FAILURE);
    co_await Settle();
    EXPECT_EQ(TakeTypes(*f.wire), expected);
  }());
}

Bytes ChannelOpen(std::string_view type, std::uint32_t sender) {
  Bytes open;
  WireWriter w(open);
  w.Byte(SSH_MSG_CHANNEL_OPEN);
  w.String(type);
  w.Uint32(sender);
  w.Uint32(1000);
  w.Uint32(1000);
  return open;
}

TEST(ConnectionRequests, ServerThatAsksWithoutReadingEndsTheConnectionAtTheBound) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    const std::string long_type(200 * 1024, 't');
    f.wire->Send(ChannelOpen(long_type, 1));
    auto refusal = co_await f.wire->Receive();
    WireReader in(ByteView(*refusal).subspan(1 + 4 + 4));
    EXPECT_EQ(in.Text(), "unknown channel type: " + long_type.substr(0, 64));

    // Each refusal waits in the queue; the connection ends well before the
    // 4 MiB these would hold.
    f.wire->room = 0;  // the server stops reading
    for (std::uint32_t i = 0; i < 40000; ++i) f.wire->Send(ChannelOpen(std::string(64, 'u'), i));
    const Error cause = co_await f.connection->Wait();
    EXPECT_EQ(cause.Text(), "ssh: the server does not read our replies (over 1 MiB waiting)");
  }());
}

TEST(ConnectionRequests, ChannelRequestReplyNamesServerChannel) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    Pending opening(f.io.get_executor(), f.connection->OpenChannel("revivod-eduziri"));
    co_await f.wire->Receive();  // the open; our number is 0
    Bytes confirm;
    WireWriter c(confirm);
    c.Byte(SSH_MSG_CHANNEL_OPEN_CONFIRMATION);
    c.Uint32(0);
    c.Uint32(31);  // the server's number differs from ours
    c.Uint32(1000);
    c.Uint32(1000);
    f.wire->Send(confirm);
    auto channel = co_await opening.Get();
    if (!channel.ok()) co_return;

    for (bool want_reply : {true, false, true}) {
      Bytes request;
      WireWriter w(request);
      w.Byte(SSH_MSG_CHANNEL_REQUEST);
      w.Uint32(0);
      w.String("keepalive@test");
      w.Bool(want_reply);
      f.wire->Send(request);
    }
    for (bool ok : {false, false, true}) {
      auto request = co_await (*channel)->NextRequest();
      if (!request) co_return;
      EXPECT_EQ(request->type, "keepalive@test");
      request->reply(ok);
    }
    co_await Settle();
    EXPECT_EQ(f.wire->from_client.size(), 2u);
    for (std::size_t i = 0; i < f.wire->from_client.size(); ++i) {
      const Bytes& reply = f.wire->from_client[i];
      EXPECT_EQ(reply[0], i == 0 ? SSH_MSG_CHANNEL_FAILURE : SSH_MSG_CHANNEL_SUCCESS);
      EXPECT_EQ(WireReader(ByteView(reply).subspan(1)).Uint32(), 31u);
    }
  }());
}

}  // namespace
}  // namespace dz::ssh

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <string>
#include <vector>

#include "connection_fake_transport.h"
#include "ssh/auth.h"
#include "ssh/messages.h"

namespace dz::ssh {
namespace {

using testing::FakeTransport;
using testing::FakeWire;
using testing::Pending;
using testing::RunBounded;

Bytes Message(std::uint8_t type) { return Bytes{type}; }

Bytes Failure(const std::vector<std::string>& methods) {
  Bytes out;
  WireWriter w(out);
  w.Byte(SSH_MSG_USERAUTH_FAILURE);
  w.NameList(methods);
  w.Bool(false);
  return out;
}

Bytes Banner() {
  Bytes out;
  WireWriter w(out);
  w.Byte(SSH_MSG_USERAUTH_BANNER);
  w.String("welcome");
  w.String("");
  return out;
}

struct AuthCase {
  std::string name;
  std::vector<Bytes> server_replies;  // after the service accept
  std::vector<std::string> methods_sent;
  std::string error;  // empty for success
};

TEST(ConnectionAuth, TriesNoneThenPasswordAndNamesWhatItAttempted) {
  const std::string kNoneLeft = "ssh: unable to authenticate, attempted methods ";
  const std::vector<AuthCase> cases = {
      {"none accepted", {Message(SSH_MSG_USERAUTH_SUCCESS)}, {"none"}, ""},
      {"password after none",
       {Banner(), Failure({"publickey", "password"}), Banner(), Message(SSH_MSG_USERAUTH_SUCCESS)},
       {"none", "password"},
       ""},
      {"password not offered",
       {Failure({"publickey"})},
       {"none"},
       kNoneLeft + "[none], no supported methods remain"},
      {"password refused",
       {Failure({"password"}), Failure({"password", "publickey"})},
       {"none", "password"},
       kNoneLeft + "[none password], no supported methods remain"},
      {"password change asked",
       {Failure({"password"}), Message(SSH_MSG_USERAUTH_PASSWD_CHANGEREQ)},
       {"none", "password"},
       kNoneLeft + "[none password], no supported methods remain"},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto wire = std::make_shared<FakeWire>(io.get_executor());
    wire->Send(Message(SSH_MSG_SERVICE_ACCEPT));
    for (const Bytes& reply : c.server_replies) wire->Send(reply);
    FakeTransport transport(wire);
    ClientSettings settings;
    settings.user = "alice";
    settings.password = "pw";
    Status result = Error("not run");
    RunBounded(io, [](FakeTransport& t, ClientSettings& s, Status& r) -> asio::awaitable<void> {
      r = co_await Authenticate(t, s);
    }(transport, settings, result));

    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().Text();
    } else {
      EXPECT_FALSE(result.ok());
      if (!result.ok()) {
        EXPECT_EQ(result.error().Text(), c.error);
      }
    }
    ASSERT_EQ(wire->from_client.size(), c.methods_sent.size() + 1);
    WireReader service(ByteView(wire->from_client[0]).subspan(1));
    EXPECT_EQ(wire->from_client[0][0], SSH_MSG_SERVICE_REQUEST);
    EXPECT_EQ(service.Text(), "ssh-userauth");
    for (std::size_t i = 0; i < c.methods_sent.size(); ++i) {
      const Bytes& request = wire->from_client[i + 1];
      ASSERT_EQ(request[0], SSH_MSG_USERAUTH_REQUEST);
      WireReader in(ByteView(request).subspan(1));
      EXPECT_EQ(in.Text(), "alice");
      EXPECT_EQ(in.Text(), "ssh-connection");
      EXPECT_EQ(in.Text(), c.methods_sent[i]);
      if (c.methods_sent[i] == "password") {
        EXPECT_EQ(in.Bool(), false);
        EXPECT_EQ(in.Text(), "pw");
      }
      EXPECT_TRUE(in.Empty());
    }
  }
}

// The first authentication request leaves with the service request, before
// any answer: a server that answers only once it has both still logs us in,
// and one that refuses the service still fails with the same error.
TEST(ConnectionAuth, FirstRequestDoesNotWaitForTheServiceAccept) {
  const struct {
    const char* name;
    std::uint8_t answer;
    std::string error;  // empty for success
  } cases[] = {
      {"accepted", SSH_MSG_SERVICE_ACCEPT, ""},
      {"refused", SSH_MSG_USERAUTH_FAILURE,
       "ssh: unexpected message 51 instead of the service accept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto wire = std::make_shared<FakeWire>(io.get_executor());
    FakeTransport transport(wire);
    ClientSettings settings;
    settings.user = "alice";
    Status result = Error("not run");
    std::vector<Bytes> before_answer;
    RunBounded(io,
               [](FakeTransport& t, ClientSettings& s, Status& r, FakeWire& w, std::uint8_t answer,
                  std::vector<Bytes>& seen) -> asio::awaitable<void> {
                 Pending<Status> client(co_await asio::this_coro::executor, Authenticate(t, s));
                 for (int i = 0; i < 2; ++i) {
                   std::optional<Bytes> payload = co_await w.Receive();
                   if (!payload) break;
                   seen.push_back(std::move(*payload));
                 }
                 w.Send(Message(answer));
                 w.Send(Message(SSH_MSG_USERAUTH_SUCCESS));
                 r = co_await client.Get();
               }(transport, settings, result, *wire, c.answer, before_answer));

    ASSERT_EQ(before_answer.size(), 2u);
    EXPECT_EQ(before_answer[0][0], SSH_MSG_SERVICE_REQUEST);
    EXPECT_EQ(before_answer[1][0], SSH_MSG_USERAUTH_REQUEST);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().Text();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace dz::ssh

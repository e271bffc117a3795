#include "transport/ws_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "websocket_test_peer.h"

namespace dz {
namespace {

using testing::Await;
using testing::Binary;
using testing::ServerFrame;
using testing::SplitClientFrames;

class WsConnTest : public testing::ScriptedConnectionTest {
 protected:
  std::unique_ptr<wsConn> Adapter(std::string input) {
    return NewWebSocketConn(Connect(std::move(input)));
  }

  // One read with a buffer of `size` bytes: the bytes delivered, or "error: <text>".
  std::string Read(Stream& s, std::size_t size) {
    std::string buffer(size, '\0');
    auto r = Await(io_, s.ReadSome(asio::buffer(buffer)));
    if (!r) return "time-out";
    auto [ec, n] = *r;
    if (ec) return "error: " + ec.message();
    return buffer.substr(0, n);
  }
};

TEST_F(WsConnTest, ReadsDeliverBytesOfAtMostOneMessage) {
  const struct {
    std::string name;
    std::vector<std::string> messages;
    std::vector<std::size_t> buffer_sizes;
    std::vector<std::string> reads;
  } cases[] = {
      {"short buffer", {"0123456789", "ab"}, {4, 4, 4, 4}, {"0123", "4567", "89", "ab"}},
      {"byte at a time", {"SSH", "-2"}, {1, 1, 1, 1, 1}, {"S", "S", "H", "-", "2"}},
      {"large buffer", {"abc", "def"}, {100, 100}, {"abc", "def"}},
      {"empty message", {"", "x"}, {100, 100}, {"", "x"}},
      {"empty buffer keeps the message", {"hello"}, {0, 100}, {"", "hello"}},
  };
  for (const auto& c : cases) {
    std::string input;
    for (const auto& m : c.messages) input += Binary(m);
    auto conn = Adapter(input);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(Read(*conn, c.buffer_sizes[i]), c.reads[i]) << c.name << ", read " << i;
    }
  }
}

TEST_F(WsConnTest, TextMessagesAreDeliveredAfterOneWarningAndCountedAtTheEnd) {
  std::string input = ServerFrame(true, WsOpcode::kText, "txt") + Binary("bin");
  for (int i = 0; i < 1000; ++i) input += ServerFrame(true, WsOpcode::kText, "t");
  auto conn = Adapter(input);
  ::testing::internal::CaptureStderr();
  const std::string first = Read(*conn, 100);
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "txt");
  EXPECT_NE(warned.find(" <WARNING> non-binary msg\n"), std::string::npos) << warned;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Read(*conn, 100), "bin");
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(Read(*conn, 100), "t");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no line per message";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Read(*conn, 100).starts_with("error: "));
  const std::string summary = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(summary.ends_with(" <WARNING> 1001 non-binary msgs in all\n")) << summary;
}

TEST_F(WsConnTest, AFailedReadFailsAgainWithTheSameError) {
  auto conn = Adapter(ServerFrame(true, WsOpcode::kClose,
                                  "\x03\xe9"
                                  "gone"));
  const std::string expected = "error: websocket: close 1001 (going away): gone";
  EXPECT_EQ(Read(*conn, 10), expected);
  EXPECT_EQ(Read(*conn, 10), expected);
  EXPECT_EQ(Read(*conn, 0), expected);
}

TEST_F(WsConnTest, WriteSendsOneBinaryMessage) {
  auto conn = Adapter("");
  const std::string data(3000, 'w');
  auto r = Await(io_, conn->Write(asio::buffer(data)));
  ASSERT_TRUE(r);
  auto [ec, n] = *r;
  EXPECT_FALSE(ec);
  EXPECT_EQ(n, 3000u);
  ASSERT_EQ(writes_.size(), 1u);
  const auto frames = SplitClientFrames(writes_[0]);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, 2);
  EXPECT_EQ(frames[2].payload.size(), 952u);
}

TEST_F(WsConnTest, CloseFailsAPendingReadAndSendsNoCloseFrame) {
  auto [client, server] = testing::SocketPair(io_);
  auto conn = NewWebSocketConn(std::make_shared<WebSocketConnection>(
      io_.get_executor(), std::make_unique<TcpTransport>(std::move(client)), ""));
  std::string buffer(16, '\0');
  auto pending = testing::Start(io_, conn->ReadSome(asio::buffer(buffer)));
  io_.restart();
  io_.poll();
  ASSERT_FALSE(pending->has_value()) << "the read waits for a message";

  conn->Close();
  ASSERT_TRUE(testing::RunUntil(io_, [&] { return pending->has_value(); }));
  EXPECT_TRUE(std::get<0>(**pending)) << "the pending read fails";

  std::string seen(64, '\0');
  auto received =
      Await(io_, server.async_read_some(asio::buffer(seen), asio::as_tuple(asio::use_awaitable)));
  ASSERT_TRUE(received);
  EXPECT_EQ(std::get<0>(*received), asio::error::eof);
  EXPECT_EQ(std::get<1>(*received), 0u) << "no close frame";
}

}  // namespace
}  // namespace dz

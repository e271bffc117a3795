#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "connection_fake_transport.h"
#include "ssh/channel.h"
#include "ssh/connection.h"
#include "ssh/messages.h"

namespace dz::ssh {
namespace {

using testing::FakeWire;
using testing::Pending;
using testing::RunBounded;
using testing::Settle;
using Fixture = testing::ConnectionOverFakeWire;

Bytes ChannelMessage(std::uint8_t type, std::uint32_t recipient) {
  Bytes out;
  WireWriter w(out);
  w.Byte(type);
  w.Uint32(recipient);
  return out;
}

Bytes Confirmation(std::uint32_t recipient, std::uint32_t sender, std::uint32_t window,
                   std::uint32_t max_packet) {
  Bytes out = ChannelMessage(SSH_MSG_CHANNEL_OPEN_CONFIRMATION, recipient);
  WireWriter w(out);
  w.Uint32(sender);
  w.Uint32(window);
  w.Uint32(max_packet);
  return out;
}

Bytes Data(std::uint32_t recipient, std::string_view data) {
  Bytes out = ChannelMessage(SSH_MSG_CHANNEL_DATA, recipient);
  WireWriter(out).String(data);
  return out;
}

Bytes WindowAdjust(std::uint32_t recipient, std::uint32_t bytes) {
  Bytes out = ChannelMessage(SSH_MSG_CHANNEL_WINDOW_ADJUST, recipient);
  WireWriter(out).Uint32(bytes);
  return out;
}

// Takes the client's channel open and returns the channel number it chose.
asio::awaitable<std::uint32_t> ReceiveOpen(FakeWire& wire, std::string expected_type,
                                           std::uint32_t expected_window) {
  auto open = co_await wire.Receive();
  EXPECT_TRUE(open && (*open)[0] == SSH_MSG_CHANNEL_OPEN);
  if (!open) co_return 0;
  WireReader in(ByteView(*open).subspan(1));
  EXPECT_EQ(in.Text(), expected_type);
  auto id = in.Uint32();
  EXPECT_EQ(in.Uint32(), expected_window);
  EXPECT_EQ(in.Uint32(), kDefaultMaxPacket);
  EXPECT_TRUE(in.Empty()) << "no type-specific data";
  co_return id.value_or(0);
}

// Opens a channel that the server accepts under its own number `server_id`.
asio::awaitable<std::shared_ptr<Channel>> OpenAccepted(Fixture& f, std::uint32_t server_id,
                                                       std::uint32_t server_window,
                                                       std::uint32_t server_max_packet,
                                                       std::uint32_t window = kDefaultWindow) {
  Pending opening(f.io.get_executor(), f.connection->OpenChannel("revivod-eduziri", window));
  std::uint32_t id = co_await ReceiveOpen(*f.wire, "revivod-eduziri", window);
  f.wire->Send(Confirmation(id, server_id, server_window, server_max_packet));
  auto opened = co_await opening.Get();
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) co_return nullptr;
  co_return *opened;
}

// Reads the client's next message, which must be of `type` on `recipient`.
// The timed requests the writer puts after data, to measure the path, are
// passed over: these tests are about the channels' messages.
asio::awaitable<WireReader> Expect(FakeWire& wire, Bytes& storage, std::uint8_t type,
                                   std::uint32_t recipient) {
  auto message = co_await wire.Receive();
  while (message && !message->empty() && (*message)[0] == SSH_MSG_GLOBAL_REQUEST) {
    message = co_await wire.Receive();
  }
  storage = message.value_or(Bytes{0});
  EXPECT_EQ(storage[0], type);
  WireReader in(ByteView(storage).subspan(1));
  EXPECT_EQ(in.Uint32(), recipient);
  co_return in;
}

TEST(ConnectionChannel, RefusalNamesReasonAndServerMessageEscaped) {
  struct Case {
    std::uint32_t code;
    std::string expected;
    std::string message = "no thanks";
  };
  const std::vector<Case> cases = {
      {SSH_OPEN_ADMINISTRATIVELY_PROHIBITED,
       "ssh: rejected: administratively prohibited (no thanks)"},
      {SSH_OPEN_CONNECT_FAILED, "ssh: rejected: connect failed (no thanks)"},
      {SSH_OPEN_UNKNOWN_CHANNEL_TYPE, "ssh: rejected: unknown channel type (no thanks)"},
      {SSH_OPEN_RESOURCE_SHORTAGE, "ssh: rejected: resource shortage (no thanks)"},
      {77, "ssh: rejected: unknown reason 77 (no thanks)"},
      {SSH_OPEN_CONNECT_FAILED,
       "ssh: rejected: connect failed (no \\x1b]0;t\\x07\\x1b[2J\\u2067thanks)",
       "no \x1b]0;t\x07\x1b[2J\xe2\x81\xa7thanks"},
  };
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    for (const Case& c : cases) {
      Pending opening(f.io.get_executor(), f.connection->OpenChannel("revivod-eduziri"));
      std::uint32_t id = co_await ReceiveOpen(*f.wire, "revivod-eduziri", kDefaultWindow);
      EXPECT_EQ(id, 0u) << "a refused channel's number is free again";
      Bytes refusal = ChannelMessage(SSH_MSG_CHANNEL_OPEN_FAILURE, id);
      WireWriter w(refusal);
      w.Uint32(c.code);
      w.String(c.message);
      w.String("en");
      f.wire->Send(refusal);
      auto opened = co_await opening.Get();
      EXPECT_FALSE(opened.ok());
      if (!opened.ok()) {
        EXPECT_EQ(opened.error().Text(), c.expected);
      }
    }
  }());
}

TEST(ConnectionChannel, WriteRespectsServerWindowAndPacketSize) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    auto channel = co_await OpenAccepted(f, /*server_id=*/7, /*server_window=*/10,
                                         /*server_max_packet=*/4);
    if (!channel) co_return;
    const std::string payload = "abcdefghijklmnopqrstuvwxy";  // 25 bytes
    Pending writing(f.io.get_executor(), channel->Write(asio::buffer(payload)));
    std::string got;
    Bytes storage;
    while (got.size() < payload.size()) {
      WireReader in = co_await Expect(*f.wire, storage, SSH_MSG_CHANNEL_DATA, 7);
      auto data = in.Text();
      EXPECT_LE(data.value_or("").size(), 4u);
      got += data.value_or("");
      if (got.size() == 10) {
        // The window is used up: nothing more may come until it grows.
        co_await Settle();
        EXPECT_TRUE(f.wire->from_client.empty());
        EXPECT_FALSE(writing.Done());
        f.wire->Send(WindowAdjust(0, 100));
      }
    }
    auto [ec, written] = co_await writing.Get();
    EXPECT_FALSE(ec);
    EXPECT_EQ(written, payload.size());
    EXPECT_EQ(got, payload);
  }());
}

TEST(ConnectionChannel, ReadReturnsWindowInEighthStepsWithServerNumber) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    constexpr std::uint32_t kWindow = 64;
    auto channel = co_await OpenAccepted(f, 7, 1000, 1000, kWindow);
    if (!channel) co_return;
    f.wire->Send(Data(0, std::string(20, 'a')));
    f.wire->Send(Data(0, std::string(20, 'b')));
    f.wire->Send(Data(0, std::string(24, 'c')));

    char buffer[kWindow / 16];
    auto [ec, n] = co_await channel->ReadSome(asio::buffer(buffer));
    EXPECT_FALSE(ec);
    EXPECT_EQ(std::string(buffer, n), std::string(sizeof buffer, 'a'));
    co_await Settle();
    EXPECT_TRUE(f.wire->from_client.empty()) << "no adjustment for less than an eighth";

    std::string got(buffer, n);
    while (got.size() < 6 * sizeof buffer) {
      auto [read_ec, read] = co_await channel->ReadSome(asio::buffer(buffer));
      EXPECT_FALSE(read_ec);
      got.append(buffer, read);
      if (got.size() == 2 * sizeof buffer) {
        // An eighth of the window read: one adjustment, for what was read, to
        // the server's number.
        Bytes storage;
        WireReader in = co_await Expect(*f.wire, storage, SSH_MSG_CHANNEL_WINDOW_ADJUST, 7);
        EXPECT_EQ(in.Uint32().value_or(0), kWindow / 8);
      }
    }
    EXPECT_EQ(got, std::string(20, 'a') + std::string(4, 'b'));
    // Three eighths read in all: the adjustments for the two further eighths,
    // and nothing more.
    Bytes storage;
    for (int i = 0; i < 2; ++i) {
      WireReader in = co_await Expect(*f.wire, storage, SSH_MSG_CHANNEL_WINDOW_ADJUST, 7);
      EXPECT_EQ(in.Uint32().value_or(0), kWindow / 8);
    }
    co_await Settle();
    EXPECT_TRUE(f.wire->from_client.empty());
  }());
}

// With one channel's write of bulk data under way and the transport full, what
// another channel has to send goes before the bulk channel's next packet:
// control messages first, then the channels in turn.
TEST(ConnectionChannel, WriterServesControlThenOtherChannelsBeforeBulkContinues) {
  enum class Other { kWritesData, kReadsQuarterWindow };
  struct Case {
    std::string name;
    std::uint32_t bulk;  // which of the two channels (local numbers 0 and 1) writes bulk
    Other other;
    std::uint8_t expected_type;
  };
  const std::vector<Case> cases = {
      {"small write after the bulk channel's number", 0, Other::kWritesData, SSH_MSG_CHANNEL_DATA},
      {"small write before the bulk channel's number", 1, Other::kWritesData, SSH_MSG_CHANNEL_DATA},
      {"window adjustment", 0, Other::kReadsQuarterWindow, SSH_MSG_CHANNEL_WINDOW_ADJUST},
  };
  constexpr std::uint32_t kServerWindow = 4 * 1024 * 1024;
  constexpr std::uint32_t kWindow = 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    RunBounded(f.io, [&]() -> asio::awaitable<void> {
      std::shared_ptr<Channel> channels[2];
      for (std::uint32_t i = 0; i < 2; ++i) {
        channels[i] =
            co_await OpenAccepted(f, 100 + i, kServerWindow, kMaxSendPacketBytes, kWindow);
        if (!channels[i]) co_return;
      }
      const std::uint32_t other = 1 - c.bulk;
      f.wire->room = 0;
      const std::string bulk(1024 * 1024, 'b');
      Pending bulk_writing(f.io.get_executor(), channels[c.bulk]->Write(asio::buffer(bulk)));
      f.wire->Allow(1);
      Bytes storage;
      co_await Expect(*f.wire, storage, SSH_MSG_CHANNEL_DATA, 100 + c.bulk);
      co_await Settle();
      EXPECT_TRUE(f.wire->from_client.empty()) << "the transport is full";

      std::optional<Pending<std::tuple<error_code, std::size_t>>> small_writing;
      if (c.other == Other::kWritesData) {
        small_writing.emplace(f.io.get_executor(), channels[other]->Write(asio::buffer("k", 1)));
      } else {
        f.wire->Send(Data(other, std::string(kWindow / 4, 'd')));
        char buffer[kWindow / 4];
        co_await channels[other]->ReadSome(asio::buffer(buffer));
      }
      co_await Settle();
      // The timed request that follows the bulk channel's packet, then the two.
      f.wire->Allow(3);
      co_await Expect(*f.wire, storage, c.expected_type, 100 + other);
      co_await Expect(*f.wire, storage, SSH_MSG_CHANNEL_DATA, 100 + c.bulk);
      if (small_writing) {
        auto [ec, written] = co_await small_writing->Get();
        EXPECT_FALSE(ec);
        EXPECT_EQ(written, 1u);
      }
      channels[c.bulk]->Close();
      auto [ec, written] = co_await bulk_writing.Get();
      EXPECT_EQ(ec, asio::error::operation_aborted);
      EXPECT_EQ(written, 2u * kMaxSendPacketBytes);
    }());
  }
}

TEST(ConnectionChannel, DataBeyondWindowEndsConnection) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    auto channel = co_await OpenAccepted(f, 7, 1000, 1000, /*window=*/16);
    if (!channel) co_return;
    f.wire->Send(Data(0, std::string(17, 'x')));
    Error cause = co_await f.connection->Wait();
    EXPECT_EQ(cause.Text(), "ssh: remote side wrote too much");
    EXPECT_TRUE(f.wire->closed);
  }());
}

TEST(ConnectionChannel, CloseAbortsPendingReadAndWriteAndSendsOneClose) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    auto channel = co_await OpenAccepted(f, 7, /*server_window=*/0, 1000);
    if (!channel) co_return;
    char buffer[8];
    Pending reading(f.io.get_executor(), channel->ReadSome(asio::buffer(buffer)));
    Pending writing(f.io.get_executor(), channel->Write(asio::buffer("stuck", 5)));
    co_await Settle();
    EXPECT_FALSE(reading.Done());
    EXPECT_FALSE(writing.Done());
    channel->Close();
    channel->Close();
    auto read = co_await reading.Get();
    auto written = co_await writing.Get();
    EXPECT_EQ(std::get<0>(read), asio::error::operation_aborted);
    EXPECT_EQ(std::get<0>(written), asio::error::operation_aborted);
    EXPECT_EQ(std::get<1>(written), 0u);
    Bytes storage;
    co_await Expect(*f.wire, storage, SSH_MSG_CHANNEL_CLOSE, 7);
    EXPECT_TRUE(f.wire->from_client.empty()) << "close sent once";

    // Until the server confirms the close the number stays taken.
    auto second = co_await OpenAccepted(f, 8, 0, 1000);
    f.wire->Send(ChannelMessage(SSH_MSG_CHANNEL_CLOSE, 0));
    EXPECT_TRUE(second != nullptr);
    co_await Settle();
    Pending third(f.io.get_executor(), f.connection->OpenChannel("revivod-eduziri"));
    std::uint32_t third_id = co_await ReceiveOpen(*f.wire, "revivod-eduziri", kDefaultWindow);
    EXPECT_EQ(third_id, 0u) << "number reused once both sides closed";
  }());
}

TEST(ConnectionChannel, ServerCloseDeliversBufferedDataThenEof) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    auto channel = co_await OpenAccepted(f, 7, 1000, 1000);
    if (!channel) co_return;
    f.wire->Send(Data(0, "last words"));
    f.wire->Send(ChannelMessage(SSH_MSG_CHANNEL_CLOSE, 0));
    Bytes storage;
    co_await Expect(*f.wire, storage, SSH_MSG_CHANNEL_CLOSE, 7);
    char buffer[64];
    auto [ec, n] = co_await channel->ReadSome(asio::buffer(buffer));
    EXPECT_FALSE(ec);
    EXPECT_EQ(std::string(buffer, n), "last words");
    auto [eof, zero] = co_await channel->ReadSome(asio::buffer(buffer));
    EXPECT_EQ(eof, asio::error::eof);
    auto [broken, none] = co_await channel->Write(asio::buffer("late", 4));
    EXPECT_TRUE(broken);
    EXPECT_EQ(none, 0u);
    channel->Close();
    EXPECT_TRUE(f.wire->from_client.empty()) << "no second close";
  }());
}

TEST(ConnectionChannel, ConnectionEndReachesEveryWaiter) {
  Fixture f;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    auto channel = co_await OpenAccepted(f, 7, 1000, 1000);
    if (!channel) co_return;
    auto ex = f.io.get_executor();
    char buffer[8];
    Pending first(ex, f.connection->Wait());
    Pending second(ex, f.connection->Wait());
    Pending reading(ex, channel->ReadSome(asio::buffer(buffer)));
    Pending writing(ex, channel->Write(asio::buffer("x", 1)));
    Pending request(ex, channel->NextRequest());
    Pending global(ex, f.connection->NextGlobalRequest());
    co_await Settle();
    f.wire->End(Error("EOF"));
    EXPECT_EQ((co_await first.Get()).Text(), "EOF");
    EXPECT_EQ((co_await second.Get()).Text(), "EOF");
    EXPECT_TRUE(std::get<0>(co_await reading.Get()));
    EXPECT_FALSE((co_await request.Get()).has_value());
    EXPECT_FALSE((co_await global.Get()).has_value());
    EXPECT_TRUE(f.wire->closed) << "the end closes the transport";
    auto late = co_await f.connection->OpenChannel("revivod-eduziri");
    EXPECT_FALSE(late.ok());
    if (!late.ok()) {
      EXPECT_EQ(late.error().Text(), "EOF");
    }
  }());
}

// Many opens at once while the server reads nothing (local connections that
// waited for the tunnel): they wait in line for room in the control queue
// instead of pushing it past its bound, and go out in the order asked.
TEST(ConnectionChannel, OpensWaitInLineForRoomInTheControlQueue) {
  constexpr int kOpens = 400;
  // About 4 KiB each: together far more than the control queue may hold.
  const std::string padding(4000, 'x');
  Fixture f;
  f.wire->room = 0;
  RunBounded(f.io, [&]() -> asio::awaitable<void> {
    auto ex = f.io.get_executor();
    std::vector<std::unique_ptr<Pending<Result<std::shared_ptr<Channel>>>>> opening;
    for (int i = 0; i < kOpens; ++i) {
      opening.push_back(std::make_unique<Pending<Result<std::shared_ptr<Channel>>>>(
          ex, f.connection->OpenChannel(std::to_string(1000 + i) + padding)));
    }
    Pending ended(ex, f.connection->Wait());
    co_await Settle();
    EXPECT_FALSE(ended.Done()) << "the connection ended";
    f.wire->Allow(2 * kOpens);
    for (int i = 0; i < kOpens; ++i) {
      auto open = co_await f.wire->Receive();
      if (!open) break;
      WireReader in(ByteView(*open).subspan(1));
      EXPECT_EQ(in.Text(), std::to_string(1000 + i) + padding) << "open " << i;
      EXPECT_EQ(in.Uint32(), static_cast<std::uint32_t>(i));
    }
    EXPECT_FALSE(ended.Done()) << "the connection ended";
    f.connection->Close();
  }());
}

}  // namespace
}  // namespace dz::ssh

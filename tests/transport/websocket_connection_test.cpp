#include "transport/websocket_connection.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "transport/websocket_frame.h"
#include "websocket_test_peer.h"

namespace dz {
namespace {

using testing::Await;
using testing::Binary;
using testing::ServerFrame;
using testing::SplitClientFrames;
using ReadOutcome = std::pair<std::string, std::string>;  // error text, bytes

class WebSocketConnectionTest : public testing::ScriptedConnectionTest {
 protected:
  // Reads one message: its error text ("" on success) and its bytes.
  ReadOutcome Read(WebSocketConnection& conn) {
    std::vector<std::uint8_t> message;
    auto r = Await(io_, conn.ReadMessage(message));
    // An empty result means that Await gave up; the text equals none of the expected errors, so a
    // stuck read fails the test.
    if (!r) return {"time-out", ""};
    auto [ec, type] = *r;
    return {ec ? ec.message() : "", std::string(message.begin(), message.end())};
  }

  // Joins the writes because a check on frames should not depend on how they were divided among
  // transport writes.
  std::string AllWrites() const {
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
};

TEST_F(WebSocketConnectionTest, MessageGoesOutInOneWriteOfMaskedFramesOfAtMost1024Bytes) {
  // An empty message still needs one frame, of length 0. 1024 fits in a single frame, 1025 leaves
  // one byte for a second, and 3000 splits into 1024 + 1024 + 952.
  const struct {
    std::size_t size;
    std::vector<std::size_t> frames;
  } cases[] = {
      {0, {0}}, {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {3000, {1024, 1024, 952}},
  };
  for (const auto& c : cases) {
    writes_.clear();
    auto conn = Connect("");
    std::string data(c.size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    auto ec = Await(io_, conn->WriteMessage(WsMessageType::kBinary, asio::buffer(data)));
    ASSERT_TRUE(ec && !*ec) << c.size;
    ASSERT_EQ(writes_.size(), 1u) << "one transport write per message, size " << c.size;
    const auto frames = SplitClientFrames(writes_[0]);
    ASSERT_EQ(frames.size(), c.frames.size()) << c.size;
    std::string joined;
    std::set<std::string> keys;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].payload.size(), c.frames[i]);
      // Only the first frame carries the message type, 2 for binary; the later ones are
      // continuations, opcode 0, and FIN is set on the last alone.
      EXPECT_EQ(frames[i].opcode, i == 0 ? 2 : 0);
      EXPECT_EQ(frames[i].fin, i + 1 == frames.size());
      EXPECT_TRUE(frames[i].masked);
      keys.insert(frames[i].key);
      joined += frames[i].payload;
    }
    EXPECT_EQ(joined, data);
    // The set merges equal keys, so its size matches the frame count only if no key was used
    // twice.
    EXPECT_EQ(keys.size(), frames.size()) << "each frame has a fresh key";
  }
}

TEST_F(WebSocketConnectionTest, NoMaskingKeyFailsTheWriteForGoodAndSendsNothing) {
  auto conn = std::make_unique<WebSocketConnection>(
      io_.get_executor(), std::make_unique<testing::ScriptedTransport>("", 1 << 16, &writes_), "",
      [](std::uint8_t*, std::size_t) { return false; });
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ec = Await(io_, conn->WriteMessage(WsMessageType::kBinary, asio::buffer("data", 4)));
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->message(), "websocket: no random source") << attempt;
  }
  EXPECT_TRUE(writes_.empty());

  // A generator that fails within a message leaves no part of it behind: it
  // gives one batch of keys, one short of the message's frames.
  static int fills;
  fills = 0;
  MaskKeySource keys([](std::uint8_t* p, std::size_t size) {
    std::fill(p, p + size, std::uint8_t{0x5a});
    return fills++ == 0;
  });
  std::vector<std::uint8_t> out{'x'};
  const std::vector<std::uint8_t> data(4096 / 4 * kMaxFramePayloadBytes + 1, 'd');
  EXPECT_FALSE(AppendMessageFrames(out, WsOpcode::kBinary, data.data(), data.size(), keys));
  EXPECT_EQ(out, std::vector<std::uint8_t>{'x'});
}

TEST(WebSocketMask, WordWiseMaskingMatchesBytewiseXor) {
  const std::array<std::uint8_t, 4> key{0x12, 0xa5, 0xff, 0x01};
  std::vector<std::uint8_t> src(64);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 13);
  // Shifting the source by 0 to 2 bytes gives a word-wise copy misaligned input, and running
  // through every size covers each possible tail of 0 to 3 bytes.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (std::size_t size = 0; size + offset <= src.size(); ++size) {
      // The extra byte is a guard: it must still be 0xee after the copy.
      std::vector<std::uint8_t> dst(size + 1, 0xee);
      MaskCopy(dst.data(), src.data() + offset, size, key);
      for (std::size_t i = 0; i < size; ++i) {
        // The key index starts at 0 with the first byte copied, whatever the source offset.
        ASSERT_EQ(dst[i], src[offset + i] ^ key[i % 4]) << size << " " << i;
      }
      EXPECT_EQ(dst[size], 0xee) << "no write past the end, size " << size;
    }
  }
}

TEST_F(WebSocketConnectionTest, ReassemblesFragmentsAndAnswersPingsOnTheWay) {
  const std::string input = ServerFrame(false, WsOpcode::kBinary, "hel") +
                            ServerFrame(true, WsOpcode::kPing, "are you there") +
                            ServerFrame(true, WsOpcode::kPong, "ignored") +
                            ServerFrame(false, WsOpcode::kContinuation, "lo ") +
                            ServerFrame(true, WsOpcode::kContinuation, "world") + Binary("next");
  // One byte at a time splits every header and payload across reads; the large chunk lets several
  // frames arrive together, so bytes past the current message must be kept for the next Read.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 16}) {
    writes_.clear();
    auto conn = Connect(input, chunk);
    EXPECT_EQ(Read(*conn), ReadOutcome("", "hello world")) << chunk;
    EXPECT_EQ(Read(*conn), ReadOutcome("", "next")) << chunk;
    const auto frames = SplitClientFrames(AllWrites());
    ASSERT_EQ(frames.size(), 1u) << "only the ping is answered";
    EXPECT_EQ(frames[0].opcode, 0xa);
    EXPECT_TRUE(frames[0].masked && frames[0].fin);
    EXPECT_EQ(frames[0].payload, "are you there");
  }
}

TEST_F(WebSocketConnectionTest, LargeMessagesArriveWhole) {
  std::string big(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two buffer
  // sizes, so a block that is lost or repeated shifts the data visibly.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  // 307200 bytes exceed what a 16-bit length can hold, as do both fragments, 70000 and 237200, so
  // all three frames use the 64-bit form. At 50000 bytes a read, each message takes several reads.
  const std::string input = Binary(big) +
                            ServerFrame(false, WsOpcode::kBinary, big.substr(0, 70000)) +
                            ServerFrame(true, WsOpcode::kContinuation, big.substr(70000));
  auto conn = Connect(input, 50000);
  EXPECT_TRUE(Read(*conn) == ReadOutcome("", big));
  EXPECT_TRUE(Read(*conn) == ReadOutcome("", big));
}

TEST_F(WebSocketConnectionTest, CloseFrameIsEchoedWithItsCodeAndEndsReading) {
  // The first two payload bytes are the code in network order: 0x03e8 is 1000 and 0x0fa0 is 4000.
  // The literals are split because a hex escape takes in every hex digit that follows, and the b
  // of "bye" is one. With no payload there is no code to echo, so the reply is empty and the error
  // says 1005.
  const struct {
    std::string payload, reply, error;
  } cases[] = {
      {"\x03\xe8"
       "bye",
       "\x03\xe8", "websocket: close 1000 (normal): bye"},
      {"", "", "websocket: close 1005 (no status)"},
      {"\x0f\xa0"
       "x",
       "\x0f\xa0", "websocket: close 4000: x"},
      {"\x03\xe8"
       "a\x1b[2Jb",
       "\x03\xe8", "websocket: close 1000 (normal): a\\x1b[2Jb"},
  };
  for (const auto& c : cases) {
    writes_.clear();
    // The message after the close frame is there to be ignored: the second Read has to repeat the
    // close error and not deliver it.
    auto conn = Connect(ServerFrame(true, WsOpcode::kClose, c.payload) + Binary("after"));
    EXPECT_EQ(Read(*conn).first, c.error);
    EXPECT_EQ(Read(*conn).first, c.error) << "the failure sticks";
    const auto frames = SplitClientFrames(AllWrites());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0x8);
    EXPECT_EQ(frames[0].payload, c.reply) << "same code, no reason";
    auto ec = Await(io_, conn->WriteMessage(WsMessageType::kBinary, asio::buffer("x", 1)));
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->message(), "websocket: close sent");
  }
}

TEST_F(WebSocketConnectionTest, ProtocolViolationsFailTheReadAndAreReported) {
  std::string masked = ServerFrame(true, WsOpcode::kBinary, "abcd");
  // The top bit of the second byte announces a mask. A 4-byte payload has a two-byte header, so
  // the key belongs at index 2.
  masked[1] = static_cast<char>(masked[1] | 0x80);
  masked.insert(2, std::string(4, '\0'));  // a zero key
  std::string rsv1 = Binary("x");
  // 0x40 is the RSV1 bit, which needs a negotiated extension to be legal.
  rsv1[0] = static_cast<char>(rsv1[0] | 0x40);
  // The ping is one byte over the 125 allowed for control frames, and 0x03e7 is 999, just below
  // the lowest valid close code.
  const struct {
    std::string input, error;
  } cases[] = {
      {masked, "websocket: bad MASK"},
      {rsv1, "websocket: RSV1 set"},
      {ServerFrame(true, WsOpcode::kContinuation, "x"), "websocket: continuation after FIN"},
      {ServerFrame(false, WsOpcode::kBinary, "x") + Binary("y"), "websocket: data before FIN"},
      {ServerFrame(true, WsOpcode::kPing, std::string(126, 'p')),
       "websocket: len > 125 for control"},
      {ServerFrame(true, static_cast<WsOpcode>(3), ""), "websocket: bad opcode 3"},
      {ServerFrame(true, WsOpcode::kClose, "\x03\xe7"), "websocket: bad close code 999"},
  };
  for (const auto& c : cases) {
    writes_.clear();
    auto conn = Connect(c.input);
    EXPECT_EQ(Read(*conn).first, c.error);
    const auto frames = SplitClientFrames(AllWrites());
    ASSERT_EQ(frames.size(), 1u) << c.error;
    EXPECT_EQ(frames[0].opcode, 0x8);
    // 0x03ea is 1002. Only the code is compared, so the reason that may follow it is free to
    // change.
    EXPECT_EQ(frames[0].payload.substr(0, 2), "\x03\xea") << "protocol error status";
  }
}

TEST_F(WebSocketConnectionTest, MessagesBeyondOneMiBCloseWithMessageTooBig) {
  constexpr std::size_t kLimit = 1024 * 1024;
  // A frame that announces 2^62 bytes and sends none of them.
  std::string huge_header = "\x82\x7f";
  // A second byte of 0x7f says that a 64-bit length follows, here 0x40 in the top byte, or 2^62.
  // The explicit count of 8 keeps the zero bytes. The client has to refuse on the header alone,
  // for no payload ever comes.
  huge_header += std::string("\x40\0\0\0\0\0\0\0", 8);
  std::string endless = ServerFrame(false, WsOpcode::kBinary, std::string(1000, 'e'));
  // Each frame takes 1004 bytes with its header, so the loop stops at 1049 frames, or 1049000
  // payload bytes against a limit of 1048576. No frame is large in itself and none has FIN, so the
  // limit must apply to the running total.
  while (endless.size() < kLimit + 4096) {
    endless += ServerFrame(false, WsOpcode::kContinuation, std::string(1000, 'e'));
  }
  for (const std::string& input : {huge_header, Binary(std::string(kLimit + 1, 'b')), endless}) {
    writes_.clear();
    auto conn = Connect(input);
    EXPECT_EQ(Read(*conn).first, "websocket: message larger than 1 MiB");
    const auto frames = SplitClientFrames(AllWrites());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0x8);
    EXPECT_EQ(frames[0].payload.substr(0, 2), "\x03\xf1") << "message too big status";
  }
  const std::string whole(kLimit, 'w');
  // 1000 and 1047576 bytes add up to exactly the limit, which is still allowed.
  auto conn = Connect(ServerFrame(false, WsOpcode::kBinary, whole.substr(0, 1000)) +
                      ServerFrame(true, WsOpcode::kContinuation, whole.substr(1000)));
  EXPECT_TRUE(Read(*conn) == ReadOutcome("", whole)) << "1 MiB itself is fine";
}

TEST_F(WebSocketConnectionTest, EndOfStreamInsideAMessageIsAnAbnormalClosure) {
  // The stream ends before any byte, then two bytes into a six-byte payload, then after a complete
  // frame whose message still lacks its final fragment.
  for (const std::string& input : {std::string(), Binary("abcdef").substr(0, 4),
                                   ServerFrame(false, WsOpcode::kBinary, "abc")}) {
    auto conn = Connect(input);
    EXPECT_EQ(Read(*conn).first, "websocket: close 1006 (abnormal closure): unexpected EOF");
  }
}

}  // namespace
}  // namespace dz

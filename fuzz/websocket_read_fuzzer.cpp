// Feeds arbitrary server bytes, in arbitrary chunks, to the WebSocket frame
// header parser and to a client connection reading messages from an in-memory
// transport; checks that what comes out is made only of the bytes that went in,
// that no message grows past the client's limit, and that the client's replies
// are well-formed masked control frames. When the input starts a message in
// fragments, a second run repeats what follows its first frame past the
// client's limit, so that endless continuations and lengths far beyond the
// input are exercised too.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scripted_transport.h"
#include "transport/websocket_connection.h"
#include "transport/websocket_frame.h"

namespace {

namespace asio = dz::asio;

// The client's largest message.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// How far the second run repeats the input: past one whole message.
constexpr std::size_t kRepeatedStreamBytes = kMaxMessageBytes + 64 * 1024;
// The shortest repeated part: fewer, larger frames keep the second run quick.
constexpr std::size_t kMinRepeatedBytes = 256;
// Bytes per transport read in the second run, to keep it quick.
constexpr std::size_t kRepeatedChunkBytes = 64 * 1024;

// A header must parse the same from every prefix that holds it, and never from
// a shorter one.
void CheckHeaderParse(const std::uint8_t* data, std::size_t size) {
  const auto full = dz::ParseFrameHeader(data, size);
  if (!full) {
    if (size >= 14) std::abort();  // 14 bytes hold the longest header
    return;
  }
  const std::size_t n = full->header_bytes;
  if (n < 2 || n > 14 || n > size) std::abort();
  for (std::size_t prefix = 0; prefix < n; ++prefix) {
    if (dz::ParseFrameHeader(data, prefix)) std::abort();
  }
  const auto exact = dz::ParseFrameHeader(data, n);
  if (!exact || exact->length != full->length || exact->key != full->key ||
      exact->opcode != full->opcode || exact->fin != full->fin || exact->rsv != full->rsv) {
    std::abort();
  }
}

// The client's replies must be complete, masked, final control frames.
void CheckRepliesAreControlFrames(const std::vector<std::string>& writes) {
  std::string written;
  for (const std::string& w : writes) written += w;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(written.data());
  std::size_t at = 0;
  while (at < written.size()) {
    const auto h = dz::ParseFrameHeader(bytes + at, written.size() - at);
    if (!h || !h->masked || !h->fin || h->length > dz::kMaxControlPayloadBytes) std::abort();
    if (h->opcode != static_cast<std::uint8_t>(dz::WsOpcode::kPong) &&
        h->opcode != static_cast<std::uint8_t>(dz::WsOpcode::kClose)) {
      std::abort();
    }
    at += h->header_bytes;
    if (written.size() - at < h->length) std::abort();
    at += h->length;
  }
}

void ReadMessages(const std::uint8_t* data, std::size_t size, std::size_t chunk,
                  std::size_t already_read_bytes) {
  asio::io_context io;
  std::vector<std::string> written;
  const auto* text = reinterpret_cast<const char*>(data);
  const std::string already_read(text, already_read_bytes);
  auto transport = std::make_unique<dz::testing::ScriptedTransport>(
      std::string(text + already_read_bytes, size - already_read_bytes), chunk, &written);
  auto connection = std::make_shared<dz::WebSocketConnection>(io.get_executor(),
                                                              std::move(transport), already_read);

  bool done = false;
  auto read_all = [&]() -> asio::awaitable<void> {
    std::vector<std::uint8_t> message;
    std::size_t message_bytes = 0;
    // Each message takes at least a two-byte header; more messages than that
    // means the reader loops without consuming input.
    const std::size_t max_messages = size / 2 + 1;
    for (std::size_t count = 0;; ++count) {
      if (count > max_messages) std::abort();
      auto [ec, type] = co_await connection->ReadMessage(message);
      message_bytes += message.size();
      if (message_bytes > size || message.size() > kMaxMessageBytes) std::abort();
      if (ec) {
        // A failed reader keeps failing with the same error.
        auto [again, again_type] = co_await connection->ReadMessage(message);
        if (again != ec || !message.empty()) std::abort();
        break;
      }
    }
    done = true;
  };
  asio::co_spawn(io, read_all, asio::detached);
  io.run();
  if (!done) std::abort();
  CheckRepliesAreControlFrames(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0];
  const std::size_t already_read_bytes = std::min<std::size_t>(data[1], size - 2);
  data += 2;
  size -= 2;
  CheckHeaderParse(data, size);
  ReadMessages(data, size, chunk, already_read_bytes);

  // Only a message in fragments can go on for good; the repeat is costly, so
  // it is kept for inputs that start one.
  const auto first = dz::ParseFrameHeader(data, size);
  if (!first || first->fin || first->length > size - first->header_bytes) return 0;
  const std::size_t repeat_from = first->header_bytes + first->length;
  if (size - repeat_from < kMinRepeatedBytes) return 0;
  std::string stream(reinterpret_cast<const char*>(data), size);
  const std::string repeated = stream.substr(repeat_from);
  while (stream.size() < kRepeatedStreamBytes) stream += repeated;
  ReadMessages(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(),
               std::max(chunk, kRepeatedChunkBytes), 0);
  return 0;
}

#pragma once

// A WebSocket connection presented as a byte stream: every write is one binary
// message, and the messages received read back as one continuous sequence of
// bytes. Message boundaries carry no meaning.

#include <memory>

#include "base/stream.h"
#include "transport/websocket_connection.h"

namespace dz {

class wsConn final : public Stream {
 public:
  explicit wsConn(std::shared_ptr<WebSocketConnection> conn);

  // Delivers the pending rest of the last message first; otherwise waits for the
  // next whole message. A read delivers bytes of at most one message: 0 bytes
  // without error for an empty message, or when `buffer` is empty (the message
  // is then kept for the next read). A text message is delivered like a binary
  // one; the first gets a warning line, and the count of all of them is logged
  // when reading ends. Once a read has failed, every later one fails with the
  // same error.
  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override;

  // Sends `buffer` as one binary message.
  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override;

  // Closes the network connection at once, without a close frame.
  void Close() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Wraps an open WebSocket connection; nothing is pending at first.
std::unique_ptr<wsConn> NewWebSocketConn(std::shared_ptr<WebSocketConnection> conn);

}  // namespace dz

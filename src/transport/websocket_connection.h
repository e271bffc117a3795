#pragma once

// The client side of a WebSocket connection (RFC 6455) over an established
// transport: whole messages in, messages out as batched masked frames.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/stream.h"
#include "transport/websocket_frame.h"

namespace dz {

enum class WsMessageType { kText = 1, kBinary = 2 };

// All operations run on `executor`, the transport's. One task reads and one task at
// a time writes; a read and a write may overlap. The connection may be destroyed
// while operations are pending: they then fail.
class WebSocketConnection {
 public:
  // `already_read` holds bytes that arrived right after the handshake answer;
  // `random` gives the masking keys.
  WebSocketConnection(asio::any_io_executor executor, std::unique_ptr<Stream> transport,
                      std::string already_read, RandomFill random = SystemRandomFill);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Reads one whole message into `message` (replacing its content), answering
  // pings with pongs and a close frame with a close frame on the way. After a
  // close frame it fails with the close error ("websocket: close 1000 (normal):
  // bye"); once it has failed it fails again with the same error.
  asio::awaitable<std::tuple<error_code, WsMessageType>> ReadMessage(
      std::vector<std::uint8_t>& message);

  // Sends `data` as one message in frames of at most 1024 payload bytes, handed
  // to the transport in a single write. Fails for good with "websocket: no
  // random source" when no masking key can be drawn.
  asio::awaitable<error_code> WriteMessage(WsMessageType type, asio::const_buffer data);

  // Closes the network connection at once, without a close frame. Pending and
  // later operations fail. Closing again does nothing.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dz

#include "transport/ws_conn.h"

#include <cstring>
#include <vector>

#include "base/logger.h"

namespace dz {

struct wsConn::State {
  std::shared_ptr<WebSocketConnection> conn;
  // The part of the last message that no read has delivered yet: buff[taken, end).
  std::vector<std::uint8_t> buff;
  std::size_t taken = 0;
  error_code read_error;
  // Text messages seen: the first is warned about, the rest only counted, so
  // that a peer sending many cannot flood the log.
  std::uint64_t text_messages = 0;
};

wsConn::wsConn(std::shared_ptr<WebSocketConnection> conn) : state_(std::make_shared<State>()) {
  state_->conn = std::move(conn);
}

asio::awaitable<std::tuple<error_code, std::size_t>> wsConn::ReadSome(asio::mutable_buffer buffer) {
  auto s = state_;  // the stream may be dropped while a read waits
  if (s->taken == s->buff.size()) {
    if (s->read_error) co_return std::tuple{s->read_error, std::size_t{0}};
    auto [ec, type] = co_await s->conn->ReadMessage(s->buff);
    s->taken = 0;
    if (ec) {
      s->buff.clear();
      s->read_error = ec;
      if (s->text_messages > 1) {
        stdlog::Printf("<WARNING> %d non-binary msgs in all", s->text_messages);
      }
      co_return std::tuple{ec, std::size_t{0}};
    }
    if (type == WsMessageType::kText && s->text_messages++ == 0) {
      stdlog::Printf("<WARNING> non-binary msg");
    }
  }
  const std::size_t n = std::min(buffer.size(), s->buff.size() - s->taken);
  if (n > 0) std::memcpy(buffer.data(), s->buff.data() + s->taken, n);
  s->taken += n;
  co_return std::tuple{error_code{}, n};
}

asio::awaitable<std::tuple<error_code, std::size_t>> wsConn::Write(asio::const_buffer buffer) {
  auto s = state_;
  error_code ec = co_await s->conn->WriteMessage(WsMessageType::kBinary, buffer);
  co_return std::tuple{ec, ec ? std::size_t{0} : buffer.size()};
}

void wsConn::Close() { state_->conn->Close(); }

std::unique_ptr<wsConn> NewWebSocketConn(std::shared_ptr<WebSocketConnection> conn) {
  return std::make_unique<wsConn>(std::move(conn));
}

}  // namespace dz

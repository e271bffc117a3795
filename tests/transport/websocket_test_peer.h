#pragma once

// Helpers for WebSocket tests: driving coroutines to completion from test code
// with a time bound, fixtures over a scripted transport, and raw server-side
// frames.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scripted_transport.h"
#include "transport/tcp_transport.h"
#include "transport/websocket_connection.h"
#include "transport/websocket_frame.h"

namespace dz::testing {

inline constexpr std::chrono::seconds kTestLimit{10};

// Runs `io` until `done()` holds or kTestLimit passes; false on time-out.
template <typename Pred>
bool RunUntil(asio::io_context& io, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + kTestLimit;
  io.restart();
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Starts `task` on `io`; the returned slot is filled when it completes.
template <typename T>
std::shared_ptr<std::optional<T>> Start(asio::io_context& io, asio::awaitable<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  asio::co_spawn(
      io,
      [slot, t = std::move(task)]() mutable -> asio::awaitable<void> {
        slot->emplace(co_await std::move(t));
      },
      asio::detached);
  return slot;
}

// Runs `task` to completion; fails the test and returns nullopt on time-out.
template <typename T>
std::optional<T> Await(asio::io_context& io, asio::awaitable<T> task) {
  auto slot = Start(io, std::move(task));
  if (!RunUntil(io, [&] { return slot->has_value(); })) {
    ADD_FAILURE() << "operation did not complete in time";
    return std::nullopt;
  }
  return std::move(*slot);
}

// A fixture whose connections read scripted bytes on io_ and record every write
// in writes_.
class ScriptedConnectionTest : public ::testing::Test {
 protected:
  std::unique_ptr<WebSocketConnection> Connect(std::string input,
                                               std::size_t chunk_bytes = 1 << 16) {
    return std::make_unique<WebSocketConnection>(
        io_.get_executor(),
        std::make_unique<ScriptedTransport>(std::move(input), chunk_bytes, &writes_), "");
  }

  asio::io_context io_;
  std::vector<std::string> writes_;
};

// An unmasked frame as a server sends it.
inline std::string ServerFrame(bool fin, WsOpcode opcode, const std::string& payload) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | static_cast<int>(opcode));
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xffff) {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      f += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
    }
  }
  return f + payload;
}

inline std::string Binary(const std::string& payload) {
  return ServerFrame(true, WsOpcode::kBinary, payload);
}

// A frame as the client sent it, unmasked for inspection.
struct ClientFrame {
  bool fin = false;
  int opcode = -1;
  bool masked = false;
  std::string key;
  std::string payload;
};

// Splits `bytes` into the client frames it holds, decoded independently of the
// code under test; a trailing partial frame is dropped.
inline std::vector<ClientFrame> SplitClientFrames(const std::string& bytes) {
  std::vector<ClientFrame> frames;
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  while (at + 2 <= bytes.size()) {
    ClientFrame f;
    f.fin = (byte(at) & 0x80) != 0;
    f.opcode = byte(at) & 0x0f;
    f.masked = (byte(at + 1) & 0x80) != 0;
    std::uint64_t length = byte(at + 1) & 0x7f;
    std::size_t pos = at + 2;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra > 0) {
      if (pos + extra > bytes.size()) break;
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(pos + i);
      pos += extra;
    }
    if (f.masked) {
      if (pos + 4 > bytes.size()) break;
      f.key = bytes.substr(pos, 4);
      pos += 4;
    }
    if (pos + length > bytes.size()) break;
    f.payload = bytes.substr(pos, length);
    if (f.masked) {
      for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= f.key[i & 3];
    }
    frames.push_back(f);
    at = pos + length;
  }
  return frames;
}

// A connected pair of loopback TCP sockets: {client side, server side}.
inline std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> SocketPair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  return {std::move(client), std::move(server)};
}

}  // namespace dz::testing

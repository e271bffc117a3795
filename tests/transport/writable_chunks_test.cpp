#include "transport/writable_chunks.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <string>
#include <vector>

namespace dz {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A real socket that notes each wait and the size of each write it passes on.
struct RecordingSocket {
  tcp::socket& socket;
  std::vector<std::string> calls;

  template <typename Token>
  auto async_wait(asio::socket_base::wait_type type, Token&& token) {
    calls.push_back("wait");
    return socket.async_wait(type, std::forward<Token>(token));
  }
  template <typename Token>
  auto async_write_some(asio::const_buffer buffer, Token&& token) {
    calls.push_back(std::to_string(buffer.size()));
    return socket.async_write_some(buffer, std::forward<Token>(token));
  }
};

TEST(WriteInWritableChunks, WaitsBeforeEachWriteOfAtMostTheChunk) {
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(io);
  writer.connect(listener.local_endpoint());
  tcp::socket reader = listener.accept();

  std::string sent(5 * 1000 + 7, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  RecordingSocket recording{writer, {}};
  std::tuple<boost::system::error_code, std::size_t> result;
  std::string received(sent.size(), '\0');
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await WriteInWritableChunks(recording, asio::buffer(sent), 1000);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await asio::async_read(reader, asio::buffer(received), kAsTuple);
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));

  EXPECT_FALSE(std::get<0>(result));
  EXPECT_EQ(std::get<1>(result), sent.size());
  EXPECT_EQ(received, sent);
  // Loopback takes each chunk whole.
  const std::vector<std::string> expected = {"wait", "1000", "wait", "1000", "wait", "1000",
                                             "wait", "1000", "wait", "1000", "wait", "7"};
  EXPECT_EQ(recording.calls, expected);
}

TEST(WriteInWritableChunks, StopsAtTheFirstFailure) {
  asio::io_context io;
  tcp::socket closed(io);
  RecordingSocket recording{closed, {}};
  std::tuple<boost::system::error_code, std::size_t> result;
  const std::string data(10, 'x');
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result = co_await WriteInWritableChunks(recording, asio::buffer(data), 4);
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(std::get<0>(result));
  EXPECT_EQ(std::get<1>(result), 0u);
  EXPECT_EQ(recording.calls, std::vector<std::string>{"wait"});
}

}  // namespace
}  // namespace dz

#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <tuple>

namespace dz {

namespace asio = boost::asio;
using boost::system::error_code;

// An asynchronous byte stream owned by the event loop: a TCP or Unix socket, an
// SSH channel, the WebSocket adapter. All calls happen on the loop thread.
class Stream {
 public:
  virtual ~Stream() = default;

  // Reads some bytes into `buffer`. At end of stream the error is asio::error::eof.
  // A read may deliver 0 bytes without error (an empty WebSocket message).
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) = 0;

  // Writes all of `buffer`, or fails; returns the number of bytes written.
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) = 0;

  // Closes the stream at once. A pending read or write then completes with an
  // error. Closing again does nothing.
  virtual void Close() = 0;
};

}  // namespace dz

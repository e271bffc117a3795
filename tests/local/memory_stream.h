#pragma once

// An in-memory Stream for tests, driven from the test's coroutines on the same
// loop: the test feeds what the stream's reader gets and inspects what was written.

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <limits>
#include <string>

#include "base/event.h"
#include "base/stream.h"

namespace dz::testing {

class MemoryStream : public Stream {
 public:
  explicit MemoryStream(const asio::any_io_executor& ex) : changed_(ex) {}

  // --- test side ---
  // Bytes the stream's reader will get, then (optionally) the end of stream.
  void Feed(const std::string& data) {
    inbound_ += data;
    Notify();
  }
  void FeedEof() {
    inbound_eof_ = true;
    Notify();
  }
  // Writes beyond this many bytes fail (the bytes up to it are accepted).
  void LimitWrites(std::size_t total) { write_limit_ = total; }
  // Waits until at least `n` bytes were written or the stream was closed.
  asio::awaitable<void> WaitWritten(std::size_t n) {
    while (written_.size() < n && !closed_) co_await Changed();
  }
  asio::awaitable<void> WaitClosed() {
    while (!closed_) co_await Changed();
  }
  const std::string& written() const { return written_; }
  int close_calls() const { return close_calls_; }
  bool closed() const { return closed_; }

  // --- Stream ---
  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override {
    while (inbound_.empty() && !inbound_eof_ && !closed_) co_await Changed();
    if (closed_) co_return std::make_tuple(error_code(asio::error::operation_aborted), 0);
    if (inbound_.empty()) co_return std::make_tuple(error_code(asio::error::eof), 0);
    const std::size_t n = std::min(buffer.size(), inbound_.size());
    std::memcpy(buffer.data(), inbound_.data(), n);
    inbound_.erase(0, n);
    co_return std::make_tuple(error_code(), n);
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override {
    if (closed_) co_return std::make_tuple(error_code(asio::error::broken_pipe), 0);
    const std::size_t room = write_limit_ - std::min(write_limit_, written_.size());
    const std::size_t n = std::min(room, buffer.size());
    written_.append(static_cast<const char*>(buffer.data()), n);
    Notify();
    if (n < buffer.size()) co_return std::make_tuple(error_code(asio::error::broken_pipe), n);
    co_return std::make_tuple(error_code(), n);
  }

  void Close() override {
    ++close_calls_;
    closed_ = true;
    Notify();
  }

 private:
  void Notify() { changed_.Notify(); }
  asio::awaitable<void> Changed() { co_await changed_.Wait(); }

  std::string inbound_;
  bool inbound_eof_ = false;
  std::string written_;
  std::size_t write_limit_ = std::numeric_limits<std::size_t>::max();
  bool closed_ = false;
  int close_calls_ = 0;
  Event changed_;
};

}  // namespace dz::testing

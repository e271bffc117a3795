#pragma once

// A byte stream under a WebSocket over bytes in memory, for tests and fuzzing: reads
// hand out a script, writes are recorded.

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/stream.h"

namespace dz::testing {

// A transport that hands out scripted bytes a few at a time and then reports
// end of stream, and records every write.
class ScriptedTransport final : public Stream {
 public:
  ScriptedTransport(std::string input, std::size_t chunk_bytes, std::vector<std::string>* writes)
      : input_(std::move(input)), chunk_(chunk_bytes), writes_(writes) {}

  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(asio::mutable_buffer b) override {
    if (at_ == input_.size()) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
    const std::size_t n = std::min({b.size(), chunk_, input_.size() - at_});
    std::memcpy(b.data(), input_.data() + at_, n);
    at_ += n;
    co_return std::tuple{error_code{}, n};
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer b) override {
    writes_->emplace_back(static_cast<const char*>(b.data()), b.size());
    co_return std::tuple{error_code{}, b.size()};
  }

  void Close() override {}

 private:
  std::string input_;
  std::size_t at_ = 0;
  std::size_t chunk_;
  std::vector<std::string>* writes_;
};

}  // namespace dz::testing

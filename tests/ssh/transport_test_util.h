#pragma once

// Helpers for the transport tests: run a coroutine to completion with a time
// limit, streams that reshape what the peer sends, and key-file reading.

#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/stream.h"
#include "ssh/wire.h"

namespace dz::testing {

inline constexpr std::chrono::seconds kTestTimeout{60};

// Runs `task` on `io` until it finishes or `limit` passes; false on timeout.
template <typename T>
std::optional<T> RunFor(asio::io_context& io, asio::awaitable<T> task,
                        std::chrono::steady_clock::duration limit = kTestTimeout) {
  std::optional<T> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      asio::detached);
  io.restart();
  io.run_for(limit);
  return result;
}

// Delivers the peer's bytes at most `chunk` at a time, with an empty read
// before every chunk, after first delivering `prefix`.
class ReshapingStream : public Stream {
 public:
  ReshapingStream(std::unique_ptr<Stream> inner, std::size_t chunk, std::string prefix = "")
      : inner_(std::move(inner)), chunk_(chunk), prefix_(std::move(prefix)) {}

  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override {
    empty_turn_ = !empty_turn_;
    if (empty_turn_) co_return std::tuple<error_code, std::size_t>{error_code(), 0};
    std::size_t want = std::min(buffer.size(), chunk_);
    if (!prefix_.empty()) {
      std::size_t n = std::min(want, prefix_.size());
      std::memcpy(buffer.data(), prefix_.data(), n);
      prefix_.erase(0, n);
      co_return std::tuple<error_code, std::size_t>{error_code(), n};
    }
    co_return co_await inner_->ReadSome(asio::buffer(buffer.data(), want));
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override {
    co_return co_await inner_->Write(buffer);
  }

  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<Stream> inner_;
  std::size_t chunk_;
  std::string prefix_;
  bool empty_turn_ = false;
};

// A peer that sends scripted bytes, then end of stream, and records what it
// is sent.
class ScriptStream : public Stream {
 public:
  // `writes`, unless null, receives each write on its own.
  ScriptStream(std::vector<std::string> chunks, std::string* written,
               std::vector<std::string>* writes = nullptr)
      : chunks_(std::move(chunks)), written_(written), writes_(writes) {}

  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override {
    if (next_ == chunks_.size()) {
      co_return std::tuple<error_code, std::size_t>{asio::error::eof, 0};
    }
    std::string& chunk = chunks_[next_];
    std::size_t n = std::min(buffer.size(), chunk.size());
    std::memcpy(buffer.data(), chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) ++next_;
    co_return std::tuple<error_code, std::size_t>{error_code(), n};
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override {
    written_->append(static_cast<const char*>(buffer.data()), buffer.size());
    if (writes_ != nullptr)
      writes_->emplace_back(static_cast<const char*>(buffer.data()), buffer.size());
    co_return std::tuple<error_code, std::size_t>{error_code(), buffer.size()};
  }

  void Close() override {}

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  std::string* written_;
  std::vector<std::string>* writes_;
};

// The key blob of an OpenSSH public key file ("type base64 comment").
inline ssh::Bytes ReadPublicKeyBlob(const std::string& path) {
  std::ifstream in(path);
  std::string type, base64;
  in >> type >> base64;
  ssh::Bytes blob(base64.size());
  int n = EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                          static_cast<int>(base64.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  while (pad < 2 && !base64.empty() && base64[base64.size() - 1 - pad] == '=') ++pad;
  blob.resize(static_cast<std::size_t>(n) - pad);
  return blob;
}

}  // namespace dz::testing

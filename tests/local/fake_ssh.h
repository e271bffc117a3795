#pragma once

// A scripted SSH connection for the proxy tests: it hands out in-memory channels
// (or refuses them) and lets the test play the remote device.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/event.h"
#include "local/memory_stream.h"
#include "local/tunnel_proxy.h"
#include "ssh/client.h"

namespace dz::testing {

class FakeChannel : public ssh::Channel {
 public:
  explicit FakeChannel(const asio::any_io_executor& ex) : data(ex), requests_changed_(ex) {}

  // The remote device's view: Feed what the local tool receives, read written().
  MemoryStream data;

  void PushRequest(ssh::Request request) {
    requests_.push_back(std::move(request));
    requests_changed_.Notify();
  }

  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override {
    co_return co_await data.ReadSome(buffer);
  }
  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override {
    co_return co_await data.Write(buffer);
  }
  void Close() override {
    data.Close();
    requests_changed_.Notify();
  }

  asio::awaitable<std::optional<ssh::Request>> NextRequest() override {
    while (requests_.empty() && !data.closed()) {
      co_await requests_changed_.Wait();
    }
    if (requests_.empty()) co_return std::nullopt;
    ssh::Request next = std::move(requests_.front());
    requests_.pop_front();
    co_return next;
  }

 private:
  std::deque<ssh::Request> requests_;
  Event requests_changed_;
};

class FakeConnection : public ssh::Connection {
 public:
  explicit FakeConnection(const asio::any_io_executor& ex) : ex_(ex), opened_(ex) {}

  // When set, every channel open is refused with this error text.
  std::string refusal;
  // What Ended reports.
  bool ended = false;

  struct OpenCall {
    std::string type;
    std::uint32_t window;
    std::uint32_t max_packet;
  };
  std::vector<OpenCall> open_calls;
  std::vector<std::shared_ptr<FakeChannel>> channels;

  // Waits until `n` channels were asked for.
  asio::awaitable<void> WaitOpenCalls(std::size_t n) {
    while (open_calls.size() < n) co_await opened_.Wait();
  }

  asio::awaitable<Result<std::shared_ptr<ssh::Channel>>> OpenChannel(
      std::string type, std::uint32_t window, std::uint32_t max_packet) override {
    open_calls.push_back({type, window, max_packet});
    opened_.Notify();
    if (!refusal.empty()) co_return Error(refusal);
    channels.push_back(std::make_shared<FakeChannel>(ex_));
    co_return std::shared_ptr<ssh::Channel>(channels.back());
  }

  asio::awaitable<std::optional<ssh::Request>> NextGlobalRequest() override {
    co_return std::nullopt;
  }
  asio::awaitable<Error> Wait() override { co_return Error("EOF"); }
  void Close() override {}
  bool Ended() const override { return ended; }
  ssh::Algorithms NegotiatedAlgorithms() const override { return {}; }
  std::string ServerVersion() const override { return "SSH-2.0-fake"; }

 private:
  asio::any_io_executor ex_;
  Event opened_;
};

// A provider that hands out whatever `connection` holds at the time of each call.
inline local::GetSSHConn ProviderOf(const std::shared_ptr<ssh::Connection>& connection) {
  return [&connection]() -> asio::awaitable<std::shared_ptr<ssh::Connection>> {
    co_return connection;
  };
}

}  // namespace dz::testing

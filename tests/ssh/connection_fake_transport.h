#pragma once

// An in-memory transport for connection-layer tests: the test plays the server
// by pushing payloads to the client and taking the ones the client wrote.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/event.h"
#include "ssh/connection.h"
#include "ssh/transport.h"
#include "ssh/wire.h"

namespace dz::ssh::testing {

// Both directions of the fake wire; shared by the transport and the test.
struct FakeWire {
  explicit FakeWire(const asio::any_io_executor& ex)
      : to_client_changed(ex), from_client_changed(ex), room_changed(ex) {}

  std::deque<Bytes> to_client;
  std::deque<Bytes> from_client;
  Event to_client_changed;
  Event from_client_changed;
  std::optional<Error> server_end;  // ReadPacket fails with this once to_client is empty
  bool closed = false;              // the client closed the transport
  // Packets the transport takes before it is full, like a stream that stopped
  // taking bytes; no value: it never fills.
  std::optional<std::size_t> room;
  Event room_changed;

  // Lets `packets` more packets into a full transport.
  void Allow(std::size_t packets) {
    room = room.value_or(0) + packets;
    room_changed.Notify();
  }

  void Send(Bytes payload) {
    to_client.push_back(std::move(payload));
    to_client_changed.Notify();
  }
  void End(Error cause) {
    server_end = std::move(cause);
    to_client_changed.Notify();
  }
  // The next payload the client wrote; empty when the client closed first.
  asio::awaitable<std::optional<Bytes>> Receive() {
    while (from_client.empty() && !closed) co_await from_client_changed.Wait();
    if (from_client.empty()) co_return std::nullopt;
    Bytes payload = std::move(from_client.front());
    from_client.pop_front();
    co_return payload;
  }
};

class FakeTransport : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}

  asio::awaitable<Result<Bytes>> ReadPacket() override {
    auto wire = wire_;
    for (;;) {
      if (wire->closed) co_return Error("use of closed transport");
      if (!wire->to_client.empty()) {
        Bytes payload = std::move(wire->to_client.front());
        wire->to_client.pop_front();
        co_return payload;
      }
      if (wire->server_end) co_return *wire->server_end;
      co_await wire->to_client_changed.Wait();
    }
  }

  asio::awaitable<Status> WritePacket(Bytes payload) override {
    if (wire_->closed) co_return Error("use of closed transport");
    wire_->from_client.push_back(std::move(payload));
    wire_->from_client_changed.Notify();
    co_return Ok();
  }

  asio::awaitable<Status> WaitForRoom() override {
    auto wire = wire_;
    while (!wire->closed && wire->room == std::size_t{0}) co_await wire->room_changed.Wait();
    if (wire->closed) co_return Error("use of closed transport");
    co_return Ok();
  }

  Status QueuePacket(ByteView payload) override {
    if (wire_->closed) return Error("use of closed transport");
    if (wire_->room) --*wire_->room;
    wire_->from_client.emplace_back(payload.begin(), payload.end());
    wire_->from_client_changed.Notify();
    return Ok();
  }

  const Bytes& SessionId() const override { return session_id_; }
  Algorithms NegotiatedAlgorithms() const override { return {}; }
  std::string ServerVersion() const override { return "SSH-2.0-fake"; }
  void Close() override {
    wire_->closed = true;
    wire_->to_client_changed.Notify();
    wire_->from_client_changed.Notify();
    wire_->room_changed.Notify();
  }

 private:
  std::shared_ptr<FakeWire> wire_;
  Bytes session_id_;
};

// A connection over a fake wire; the test plays the server.
struct ConnectionOverFakeWire {
  asio::io_context io;
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>(io.get_executor());
  std::shared_ptr<Connection> connection = StartConnection(
      io.get_executor(), std::make_unique<FakeTransport>(wire), std::chrono::milliseconds(0));
};

// A coroutine started in the background whose result is awaited later.
template <typename T>
class Pending {
 public:
  Pending(const asio::any_io_executor& executor, asio::awaitable<T> task)
      : state_(std::make_shared<State>(executor)) {
    asio::co_spawn(
        executor,
        [](asio::awaitable<T> t, std::shared_ptr<State> s) -> asio::awaitable<void> {
          s->value = co_await std::move(t);
          s->done.Notify();
        }(std::move(task), state_),
        asio::detached);
  }

  bool Done() const { return state_->value.has_value(); }

  asio::awaitable<T> Get() {
    auto state = state_;
    while (!state->value) co_await state->done.Wait();
    co_return std::move(*state->value);
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor) : done(executor) {}
    std::optional<T> value;
    Event done;
  };
  std::shared_ptr<State> state_;
};

// Lets every coroutine that is ready run before the caller goes on.
inline asio::awaitable<void> Settle() {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < 10; ++i) co_await asio::post(executor, asio::use_awaitable);
}

// Runs `test` on `io` and fails the test if it has not finished within `limit`.
inline void RunBounded(asio::io_context& io, asio::awaitable<void> test,
                       std::chrono::seconds limit = std::chrono::seconds(10)) {
  bool done = false;
  asio::co_spawn(
      io,
      [](asio::awaitable<void> t, bool& d) -> asio::awaitable<void> {
        co_await std::move(t);
        d = true;
      }(std::move(test), done),
      asio::detached);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Nothing left to run means the test waits for something that never comes.
    if (io.run_one_for(std::chrono::milliseconds(100)) == 0 && io.stopped()) break;
  }
  if (!done) ADD_FAILURE() << "test did not finish within " << limit.count() << " s";
}

}  // namespace dz::ssh::testing

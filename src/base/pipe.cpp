#include "base/pipe.h"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <vector>

#include "base/event.h"
#include "base/tasks.h"

namespace dz {
namespace {

// The state one Pipe call shares with its two copy tasks; all on the loop thread.
struct PipeState {
  PipeState(Stream& a, Stream& b, const asio::any_io_executor& ex)
      : src(a), dst(b), both_done(ex) {}

  Stream& src;
  Stream& dst;
  std::int64_t sent = 0;
  std::int64_t received = 0;
  bool closed = false;
  int running = 2;
  Event both_done;

  // Ends both directions: the first direction to finish closes both streams,
  // which fails the other direction's pending read or write.
  void CloseOnce() {
    if (closed) return;
    closed = true;
    src.Close();
    dst.Close();
  }

  void DirectionEnded() {
    CloseOnce();
    if (--running == 0) both_done.Notify();
  }
};

// Copies until end of stream or a failure; returns the bytes `to` accepted.
asio::awaitable<std::int64_t> CopyDirection(Stream& from, Stream& to) {
  std::vector<char> buffer(kPipeChunkBytes);
  std::int64_t accepted = 0;
  for (;;) {
    auto [read_error, n] = co_await from.ReadSome(asio::buffer(buffer));
    if (n > 0) {
      auto [write_error, written] = co_await to.Write(asio::buffer(buffer.data(), n));
      accepted += static_cast<std::int64_t>(written);
      if (write_error || written < n) break;
    }
    if (read_error) break;
  }
  co_return accepted;
}

asio::awaitable<void> Receive(std::shared_ptr<PipeState> state) {
  state->received = co_await CopyDirection(state->dst, state->src);
  state->DirectionEnded();
}

asio::awaitable<void> Send(std::shared_ptr<PipeState> state) {
  state->sent = co_await CopyDirection(state->src, state->dst);
  state->DirectionEnded();
}

}  // namespace

asio::awaitable<std::pair<std::int64_t, std::int64_t>> Pipe(Stream& src, Stream& dst) {
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<PipeState>(src, dst, executor);
  Spawn(executor, Receive(state));
  Spawn(executor, Send(state));
  while (state->running > 0) co_await state->both_done.Wait();
  co_return std::make_pair(state->sent, state->received);
}

}  // namespace dz

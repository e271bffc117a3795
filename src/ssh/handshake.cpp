#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/duration_text.h"
#include "base/format.h"
#include "base/tasks.h"
#include "ssh/auth.h"
#include "ssh/client.h"
#include "ssh/connection.h"
#include "ssh/transport.h"

namespace dz::ssh {
namespace {

// Closes the handshake's stream when the limit passes first, which fails
// whatever step is waiting on the server. Everything runs on the loop thread,
// so the stream is never touched after Disarm.
class HandshakeLimit {
 public:
  HandshakeLimit(const asio::any_io_executor& executor, std::chrono::milliseconds limit,
                 Stream* stream)
      : timer_(executor, limit), stream_(stream) {}

  static asio::awaitable<void> Watch(std::shared_ptr<HandshakeLimit> self) {
    auto [ec] = co_await self->timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || self->stream_ == nullptr) co_return;
    self->expired_ = true;
    self->stream_->Close();
  }

  // Called once the handshake is over, before the stream can go away.
  void Disarm() {
    stream_ = nullptr;
    timer_.cancel();
  }
  bool Expired() const { return expired_; }

 private:
  asio::steady_timer timer_;
  Stream* stream_;
  bool expired_ = false;
};

asio::awaitable<Result<std::shared_ptr<Connection>>> RunHandshake(std::unique_ptr<Stream> stream,
                                                                  const ClientSettings& settings) {
  auto executor = co_await asio::this_coro::executor;
  // Version exchange and the first key exchange; on failure the transport has
  // already closed the stream.
  Result<std::unique_ptr<Transport>> transport =
      co_await StartTransport(std::move(stream), settings);
  if (!transport) co_return MakeError("ssh: handshake failed: %w", transport.error());
  // Authentication.
  Status authenticated = co_await Authenticate(**transport, settings);
  if (!authenticated) {
    (*transport)->Close();
    co_return MakeError("ssh: handshake failed: %w", authenticated.error());
  }
  co_return StartConnection(executor, std::move(*transport), settings.keepalive_interval);
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<Connection>>> Handshake(std::unique_ptr<Stream> stream,
                                                               ClientSettings settings) {
  auto executor = co_await asio::this_coro::executor;
  auto limit = std::make_shared<HandshakeLimit>(executor, settings.handshake_limit, stream.get());
  Spawn(executor, HandshakeLimit::Watch(limit));
  Result<std::shared_ptr<Connection>> connection =
      co_await RunHandshake(std::move(stream), settings);
  limit->Disarm();
  if (limit->Expired()) {
    if (connection) (*connection)->Close();
    co_return MakeError("ssh: handshake failed: timeout after %s",
                        FormatDuration(settings.handshake_limit))
        .WithKind(ErrorKind::kTimedOut);
  }
  co_return connection;
}

}  // namespace dz::ssh

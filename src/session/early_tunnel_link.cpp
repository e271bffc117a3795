#include "session/early_tunnel_link.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

// GCC 12 wrongly pairs the coroutine frame's sized delete with the global new
// when awaitable operators are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace dz::session {
namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

EarlyTunnelLink::EarlyTunnelLink(const asio::any_io_executor& executor)
    : executor_(executor), limit_(executor), ended_(executor) {}

std::shared_ptr<EarlyTunnelLink> EarlyTunnelLink::Start(const asio::any_io_executor& executor,
                                                        std::string url, ProxyChoice proxy,
                                                        std::chrono::seconds limit,
                                                        std::shared_ptr<StepTrace> trace) {
  auto early = std::make_shared<EarlyTunnelLink>(executor);
  early->limit_.expires_after(limit);
  asio::co_spawn(executor, early->Connect(std::move(url), std::move(proxy), std::move(trace)),
                 asio::detached);
  return early;
}

void EarlyTunnelLink::Close(std::chrono::milliseconds bound) {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  asio::post(executor_, [self = shared_from_this(), closed] {
    if (self->link_ && self->link_->transport) self->link_->transport->Close();
    self->link_.reset();
    if (self->done_) {
      closed->set_value();
      return;
    }
    self->closed_ = closed;
    // Ends the connect under way: the limit's end wins the race.
    self->limit_.cancel();
  });
  done.wait_for(bound);
}

asio::awaitable<void> EarlyTunnelLink::Connect(std::string url, ProxyChoice proxy,
                                               std::shared_ptr<StepTrace> trace) {
  using namespace asio::experimental::awaitable_operators;
  auto self = shared_from_this();
  const auto started = std::chrono::steady_clock::now();
  auto outcome =
      co_await (ConnectWebSocketHost(executor_, std::move(url), std::move(proxy), trace.get()) ||
                limit_.async_wait(kAsTuple));
  if (outcome.index() == 0 && std::get<0>(outcome) && !closed_) {
    link_ = std::move(*std::get<0>(outcome));
    link_->connect_time = std::chrono::steady_clock::now() - started;
  }
  done_ = true;
  ended_.Notify();
  if (closed_) closed_->set_value();
}

asio::awaitable<std::optional<WebSocketLink>> EarlyTunnelLink::Take() {
  auto self = shared_from_this();
  while (!done_) co_await ended_.Wait();
  std::optional<WebSocketLink> link = std::move(link_);
  link_.reset();
  co_return link;
}

}  // namespace dz::session

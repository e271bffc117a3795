// Dead-link detection: an idle tunnel carries nothing, so a link that died
// silently (NAT entry gone, laptop resumed) would never be noticed without a
// probe that the server has to answer.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssh/connection.h"
#include "ssh/timed_request.h"

namespace dz::ssh {
namespace {

// Silent intervals after which the link counts as dead.
constexpr long kSilentIntervalsAllowed = 3;

}  // namespace

asio::awaitable<void> ConnectionImpl::KeepaliveLoop(std::shared_ptr<ConnectionImpl> /*self*/) {
  // Wakes at whole intervals of silence: a probe after the first and the
  // second, the end after the third.
  while (!ended_) {
    const auto silent = std::chrono::steady_clock::now() - last_received_;
    const long intervals = static_cast<long>(silent / keepalive_interval_);
    if (intervals >= kSilentIntervalsAllowed) {
      End(Error(kKeepaliveTimeoutText, ErrorKind::kTimedOut));
      break;
    }
    if (intervals >= 1) SendControl(TimedRequest());
    keepalive_timer_.expires_at(last_received_ + (intervals + 1) * keepalive_interval_);
    co_await keepalive_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace dz::ssh

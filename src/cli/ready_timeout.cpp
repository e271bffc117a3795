#include "cli/ready_timeout.h"

#include <boost/asio/post.hpp>

namespace dz::cli {

void ReadyTimeout::Start() {
  timer_.expires_after(limit_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->ready_.load()) return;
    self->expired_();
  });
}

void ReadyTimeout::Ready() {
  if (ready_.exchange(true)) return;
  // The timer belongs to the loop thread: cancel it there.
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

}  // namespace dz::cli

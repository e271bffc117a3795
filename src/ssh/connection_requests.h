#pragma once

// Requests from the server (global or per channel) waiting for the program to
// take them. Queuing never blocks the connection's reader, and the replies go
// out in the order the requests came in, which is how the server matches them.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/event.h"
#include "ssh/client.h"
#include "ssh/wire.h"

namespace dz::ssh {

// Requests beyond this many waiting ones are refused at once: a server that
// floods requests nobody takes cannot grow our memory.
inline constexpr std::size_t kMaxQueuedRequests = 64;

class RequestQueue {
 public:
  // `send_reply` puts one success or failure reply on the wire.
  RequestQueue(const asio::any_io_executor& executor, std::function<void(bool ok)> send_reply);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Queues a request. A request dropped without a reply, or refused for lack of
  // room, is answered with failure in its turn.
  void Push(std::string type, bool want_reply, Bytes payload);

  // The oldest queued request; empty once the queue has ended.
  asio::awaitable<std::optional<Request>> Next();

  // Ends the queue: waiting and later Next calls get nothing, and no further
  // reply is sent.
  void End();

  // Shared with the reply functions handed out, which may outlive the queue.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dz::ssh

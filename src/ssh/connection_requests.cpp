/*
 * Push pairs each request that wants a reply with a slot in a line of owed replies, and Next hands
 * the requests out oldest first. A reply only fills its slot; it is sent once no earlier slot is
 * still open. Queue and reply functions share one State, which End empties.
 */
#include "ssh/connection_requests.h"

#include <utility>

namespace dz::ssh {

namespace {

struct ReplySlot {
  bool answered = false;
  bool ok = false;
};

}  // namespace

struct RequestQueue::State {
  explicit State(const asio::any_io_executor& executor) : changed(executor) {}

  std::function<void(bool)> send_reply;
  std::deque<Request> queued;
  // Replies owed to the server, oldest first.
  std::deque<std::shared_ptr<ReplySlot>> owed;
  bool ended = false;
  Event changed;

  void Answer(ReplySlot& slot, bool ok) {
    if (slot.answered) return;
    slot.answered = true;
    slot.ok = ok;
    // With A, B and C owed, answering B sends nothing; answering A then sends A's and B's replies,
    // and C stays owed.
    while (!owed.empty() && owed.front()->answered) {
      bool front_ok = owed.front()->ok;
      owed.pop_front();
      if (!ended) send_reply(front_ok);
    }
  }
};

namespace {

// Held by every copy of a request's reply function; the last copy to go away
// answers failure if nobody replied.
class ReplyGuard {
 public:
  ReplyGuard(std::weak_ptr<RequestQueue::State> state, std::shared_ptr<ReplySlot> slot)
      : state_(std::move(state)), slot_(std::move(slot)) {}
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;
  ~ReplyGuard() { Answer(false); }

  void Answer(bool ok) {
    if (auto state = state_.lock()) state->Answer(*slot_, ok);
  }

 private:
  // Weak because State's queued requests hold guards through their reply functions; a strong
  // pointer would form a cycle.
  std::weak_ptr<RequestQueue::State> state_;
  std::shared_ptr<ReplySlot> slot_;
};

}  // namespace

RequestQueue::RequestQueue(const asio::any_io_executor& executor,
                           std::function<void(bool ok)> send_reply)
    : state_(std::make_shared<State>(executor)) {
  state_->send_reply = std::move(send_reply);
}

RequestQueue::~RequestQueue() { End(); }

void RequestQueue::Push(std::string type, bool want_reply, Bytes payload) {
  State& s = *state_;
  if (s.ended) return;
  Request request{std::move(type), want_reply, std::move(payload), [](bool) {}};
  if (want_reply) {
    auto slot = std::make_shared<ReplySlot>();
    s.owed.push_back(slot);
    auto guard = std::make_shared<ReplyGuard>(state_, slot);
    request.reply = [guard](bool ok) { guard->Answer(ok); };
  }
  // Returning destroys the last guard, but its slot is already in line, so the refusal waits
  // behind earlier replies.
  if (s.queued.size() >= kMaxQueuedRequests) return;  // the guard refuses it
  s.queued.push_back(std::move(request));
  s.changed.Notify();
}

asio::awaitable<std::optional<Request>> RequestQueue::Next() {
  // Keeps the state alive across the wait even if the queue is destroyed meanwhile.
  std::shared_ptr<State> s = state_;
  while (!s->ended && s->queued.empty()) co_await s->changed.Wait();
  if (s->ended) co_return std::nullopt;
  Request request = std::move(s->queued.front());
  s->queued.pop_front();
  co_return request;
}

void RequestQueue::End() {
  State& s = *state_;
  if (s.ended) return;
  // Set before clearing, since destroying queued requests runs their guards, which would otherwise
  // send failures.
  s.ended = true;
  s.queued.clear();
  s.owed.clear();
  s.changed.Notify();
}

}  // namespace dz::ssh

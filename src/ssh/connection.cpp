#include "ssh/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/tasks.h"
#include "ssh/channel.h"
#include "ssh/messages.h"

namespace dz::ssh {
namespace {

// Replies, window adjustments and refusals wait here while the server does not
// read; a server that keeps asking without reading must not grow it for good.
constexpr std::size_t kMaxQueuedControlBytes = 1024 * 1024;
// Channel opens wait, in the order asked, while the control queue holds more
// than this: a burst of them (local connections that waited for the tunnel)
// must not push the queue past its bound, which ends the connection; the rest
// stays for the replies the server asks for.
constexpr std::size_t kMaxControlBytesBeforeOpen = kMaxQueuedControlBytes / 2;
// As much of a refused channel type as the refusal repeats back.
constexpr std::size_t kMaxEchoedChannelTypeBytes = 64;
// Timed requests on their way at most; beyond, data goes without them.
constexpr std::size_t kMaxTimedRequests = 64;
// Silent keepalive intervals after which the link counts as dead.
constexpr long kSilentIntervalsAllowed = 3;

// The global request that times the path: every server answers it, with
// success or failure, in order, once it has read everything sent before it.
// Flow control follows the data with it, and the keepalive sends it to a
// silent server, whose answer proves the link alive. The name is OpenSSH's own
// keepalive; a server that does not know it answers with failure all the same.
Bytes TimedRequest() {
  Bytes payload;
  WireWriter w(payload);
  w.Byte(SSH_MSG_GLOBAL_REQUEST);
  w.String("keepalive@openssh.com");
  w.Bool(true);
  return payload;
}

}  // namespace

ConnectionImpl::ConnectionImpl(asio::any_io_executor executor, std::unique_ptr<Transport> transport,
                               std::chrono::milliseconds keepalive_interval)
    : executor_(std::move(executor)),
      transport_(std::move(transport)),
      global_requests_(executor_,
                       [this](bool ok) {
                         SendControl(Bytes{ok ? SSH_MSG_REQUEST_SUCCESS : SSH_MSG_REQUEST_FAILURE});
                       }),
      control_ready_(executor_),
      open_room_(executor_),
      send_timer_(executor_),
      flow_(FlowClock::now()),
      window_hold_timer_(executor_),
      ended_event_(executor_),
      keepalive_interval_(keepalive_interval),
      last_received_(std::chrono::steady_clock::now()),
      keepalive_timer_(executor_) {}

ConnectionImpl::~ConnectionImpl() { transport_->Close(); }

void ConnectionImpl::LeaveOpenLine::Now() {
  if (left) return;
  left = true;
  std::erase(connection.open_line_, ticket);
  connection.open_room_.Notify();
}

void ConnectionImpl::Start() {
  Spawn(executor_, ReadLoop(shared_from_this()));
  Spawn(executor_, WriteLoop(shared_from_this()));
  if (keepalive_interval_ > std::chrono::milliseconds(0)) {
    Spawn(executor_, KeepaliveLoop(shared_from_this()));
  }
}

asio::awaitable<Result<std::shared_ptr<Channel>>> ConnectionImpl::OpenChannel(
    std::string type, std::uint32_t window, std::uint32_t max_packet) {
  if (ended_) co_return cause_;
  // Behind the opens asked for before, until the control queue has room; the
  // connection stays while this waits, so the place in line can be given up.
  auto self = shared_from_this();
  const std::uint64_t ticket = next_open_ticket_++;
  open_line_.push_back(ticket);
  LeaveOpenLine leave{*this, ticket};
  const std::size_t open_bytes = 1 + 4 + type.size() + 3 * 4;
  while (!ended_ &&
         (open_line_.front() != ticket ||
          (control_bytes_ > 0 && control_bytes_ + open_bytes > kMaxControlBytesBeforeOpen))) {
    co_await open_room_.Wait();
  }
  if (ended_) co_return cause_;
  std::uint32_t id;
  if (free_ids_.empty()) {
    id = static_cast<std::uint32_t>(channels_.size());
    channels_.emplace_back();
  } else {
    id = free_ids_.back();
    free_ids_.pop_back();
  }
  auto channel = std::make_shared<ChannelImpl>(shared_from_this(), id, window, max_packet);
  channels_[id] = channel;

  Bytes open;
  WireWriter w(open);
  w.Byte(SSH_MSG_CHANNEL_OPEN);
  w.String(type);
  w.Uint32(id);
  w.Uint32(window);
  w.Uint32(max_packet);
  SendControl(std::move(open));
  leave.Now();

  Status opened = co_await channel->WaitOpened();
  if (!opened) co_return opened.error();
  // The program's last reference closing the channel keeps an abandoned channel
  // from holding its number and buffers until the connection ends.
  co_return std::shared_ptr<Channel>(channel.get(),
                                     [channel](Channel*) mutable { channel->Close(); });
}

asio::awaitable<std::optional<Request>> ConnectionImpl::NextGlobalRequest() {
  return global_requests_.Next();
}

asio::awaitable<Error> ConnectionImpl::Wait() {
  auto self = shared_from_this();
  while (!ended_) co_await ended_event_.Wait();
  co_return cause_;
}

void ConnectionImpl::Close() { End(Error(kConnectionClosedText)); }

Algorithms ConnectionImpl::NegotiatedAlgorithms() const {
  return transport_->NegotiatedAlgorithms();
}

std::string ConnectionImpl::ServerVersion() const { return transport_->ServerVersion(); }

void ConnectionImpl::SendControl(Bytes payload) {
  if (ended_) return;
  if (control_bytes_ + payload.size() > kMaxQueuedControlBytes) {
    End(Error("ssh: the server does not read our replies (over 1 MiB waiting)"));
    return;
  }
  control_bytes_ += payload.size();
  control_.push_back(std::move(payload));
  WakeWriter();
}

void ConnectionImpl::RequestTurn(std::uint32_t local_id) {
  if (ended_) return;
  turns_.Request(local_id);
  WakeWriter();
}

RoundTrips ConnectionImpl::MeasuredRoundTrips() const {
  return round_trips_.Measured(flow_.MinRtt());
}

void ConnectionImpl::WantRoundTrip() {
  round_trip_wanted_ = true;
  WakeWriter();
}

void ConnectionImpl::WakeWriter() {
  control_ready_.Notify();
  send_timer_.cancel();
}

void ConnectionImpl::ReleaseChannel(std::uint32_t local_id) {
  if (local_id >= channels_.size() || !channels_[local_id]) return;
  turns_.Cancel(local_id);
  channels_[local_id].reset();
  free_ids_.push_back(local_id);
}

asio::awaitable<void> ConnectionImpl::ReadLoop(std::shared_ptr<ConnectionImpl> /*self*/) {
  while (!ended_) {
    Result<Bytes> packet = co_await transport_->ReadPacket();
    if (!packet) {
      End(packet.error());
      break;
    }
    if (ended_) break;
    last_received_ = std::chrono::steady_clock::now();
    const bool channel_data = !packet->empty() && (*packet)[0] == SSH_MSG_CHANNEL_DATA;
    if (channel_data || (!packet->empty() && (*packet)[0] == SSH_MSG_CHANNEL_EXTENDED_DATA)) {
      received_data_ += packet->size();
    }
    Status handled = Dispatch(std::move(*packet));
    if (!handled) End(handled.error());
    // Let the reader that the data woke pass it on before this loop asks the
    // stream for more, which would put a read on the round trip's path.
    if (channel_data) co_await asio::post(executor_, asio::use_awaitable);
  }
}

asio::awaitable<void> ConnectionImpl::WriteLoop(std::shared_ptr<ConnectionImpl> /*self*/) {
  Bytes packet;  // every data packet is built here, so its memory is reused
  while (!ended_) {
    if (control_.empty()) {
      const DataHold hold = HoldData(FlowClock::now());
      if (hold.wait != WriterWait::kNone || hold.until != FlowTime::max()) {
        if (hold.wait == WriterWait::kIdle) flow_.OnIdle();
        if (QueueTimedRequestIfDue(hold.wait)) continue;
        if (hold.until == FlowTime::max()) {
          co_await control_ready_.Wait();
        } else {
          send_timer_.expires_at(hold.until);
          co_await send_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        continue;
      }
    }
    // Room first, then the choice: whatever arrives while the transport is
    // full still gets its place in the order.
    Status room = co_await transport_->WaitForRoom();
    if (!room) End(room.error());
    if (ended_) break;
    Status queued = QueueNext(packet);
    if (!queued) End(queued.error());
  }
}

// Dead-link detection: an idle tunnel carries nothing, so a link that died
// silently (NAT entry gone, laptop resumed) would never be noticed without a
// probe that the server has to answer.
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

ConnectionImpl::DataHold ConnectionImpl::HoldData(FlowTime now) const {
  if (turns_.Empty()) return {WriterWait::kIdle};
  const FlowTime unbound_from = flow_.UnboundFrom();
  if (now >= unbound_from) return {};
  if (!flow_.InFlightAllows()) return {WriterWait::kInFlight, unbound_from};
  if (now < flow_.NextSendAt()) return {WriterWait::kNone, flow_.NextSendAt()};
  return {};
}

bool ConnectionImpl::QueueTimedRequestIfDue(WriterWait wait) {
  if (timed_request_queued_ || timed_requests_.size() >= kMaxTimedRequests) return false;
  if (!flow_.ProbeDue(wait) && !(round_trip_wanted_ && timed_requests_.empty())) return false;
  round_trip_wanted_ = false;
  timed_request_queued_ = true;
  SendControl(TimedRequest());
  return true;
}

Status ConnectionImpl::QueueNext(Bytes& packet) {
  const FlowTime now = FlowClock::now();
  if (!control_.empty()) {
    Bytes payload = std::move(control_.front());
    control_.pop_front();
    control_bytes_ -= payload.size();
    if (!open_line_.empty()) open_room_.Notify();
    // Every global request we send wants a reply; the replies come in order,
    // each after everything sent before its request has been read.
    if (payload[0] == SSH_MSG_GLOBAL_REQUEST) {
      timed_requests_.push_back(flow_.OnProbeSent(now, received_data_));
      timed_request_queued_ = false;
    }
    return transport_->QueuePacket(payload);
  }
  std::optional<std::uint32_t> turn = turns_.Next();
  if (!turn || *turn >= channels_.size() || !channels_[*turn]) return Ok();
  if (!channels_[*turn]->TakeDataPacket(packet, flow_.PacketSize())) return Ok();
  Status queued = transport_->QueuePacket(packet);
  flow_.OnDataSent(packet.size(), now);
  QueueTimedRequestIfDue(WriterWait::kNone);
  return queued;
}

void ConnectionImpl::OnRequestAnswered() {
  if (timed_requests_.empty()) return;  // a reply to nothing we asked: ignored
  const FlowTime now = FlowClock::now();
  const FlowProbe probe = timed_requests_.front();
  timed_requests_.pop_front();
  round_trips_.OnAnswer(now - probe.sent_at);
  flow_.OnProbeAnswered(probe, now, received_data_);
  UpdateWindowHold();
  WakeWriter();
}

void ConnectionImpl::UpdateWindowHold() {
  if (ended_) return;
  if (flow_.MinRttStale()) {
    WantRoundTrip();  // until one comes back with nothing ahead of it
    if (holding_windows_) return;
    holding_windows_ = true;
    window_hold_timer_.expires_at(flow_.MinRttSearchEnds());
    window_hold_timer_.async_wait([weak = weak_from_this()](error_code error) {
      std::shared_ptr<ConnectionImpl> self = weak.lock();
      if (error || !self) return;
      self->flow_.OnMinRttSearchDue(FlowClock::now());
      self->UpdateWindowHold();
    });
    return;
  }
  if (!holding_windows_) return;
  holding_windows_ = false;
  window_hold_timer_.cancel();
  for (const std::shared_ptr<ChannelImpl>& channel : channels_) {
    if (channel) channel->ReturnWindow();
  }
}

Status ConnectionImpl::Dispatch(Bytes packet) {
  if (packet.empty()) return Error("ssh: empty message");
  std::uint8_t type = packet[0];
  if (type >= SSH_MSG_CHANNEL_OPEN_CONFIRMATION && type <= SSH_MSG_CHANNEL_FAILURE) {
    return DispatchChannelMessage(type, std::move(packet));
  }
  WireReader in(ByteView(packet).subspan(1));
  switch (type) {
    case SSH_MSG_GLOBAL_REQUEST: {
      auto name = in.Text();
      auto want_reply = in.Bool();
      if (!name || !want_reply) return Error("ssh: malformed global request message");
      ByteView rest = in.Rest();
      global_requests_.Push(std::move(*name), *want_reply, Bytes(rest.begin(), rest.end()));
      return Ok();
    }
    case SSH_MSG_CHANNEL_OPEN:
      RefuseChannelOpen(in.Rest());
      return Ok();
    case SSH_MSG_REQUEST_SUCCESS:
    case SSH_MSG_REQUEST_FAILURE:
      OnRequestAnswered();
      return Ok();
    default:
      // Late banners and anything unknown carry nothing we act on.
      return Ok();
  }
}

Status ConnectionImpl::DispatchChannelMessage(std::uint8_t type, Bytes packet) {
  WireReader in(ByteView(packet).subspan(1));
  auto recipient = in.Uint32();
  if (!recipient) return Error("ssh: malformed channel message");
  if (*recipient >= channels_.size() || !channels_[*recipient]) {
    return MakeError("ssh: invalid channel %d", *recipient);
  }
  // Held here because a close may drop the table's reference while it runs.
  std::shared_ptr<ChannelImpl> channel = channels_[*recipient];
  if (type > SSH_MSG_CHANNEL_OPEN_FAILURE && !channel->Confirmed()) {
    return MakeError("ssh: message %d on channel %d before it was opened", type, *recipient);
  }
  switch (type) {
    case SSH_MSG_CHANNEL_OPEN_CONFIRMATION:
      return channel->OnOpenConfirmation(in);
    case SSH_MSG_CHANNEL_OPEN_FAILURE:
      return channel->OnOpenFailure(in);
    case SSH_MSG_CHANNEL_WINDOW_ADJUST:
      return channel->OnWindowAdjust(in);
    case SSH_MSG_CHANNEL_DATA:
      return channel->OnData(std::move(packet), in);
    case SSH_MSG_CHANNEL_EXTENDED_DATA:
      return channel->OnExtendedData(in);
    case SSH_MSG_CHANNEL_EOF:
      return channel->OnEof();
    case SSH_MSG_CHANNEL_CLOSE:
      return channel->OnClose();
    case SSH_MSG_CHANNEL_REQUEST:
      return channel->OnRequest(in);
    default:
      // Success and failure answer channel requests, and we send none.
      return Ok();
  }
}

void ConnectionImpl::RefuseChannelOpen(ByteView payload) {
  WireReader in(payload);
  auto type = in.Text();
  auto sender = in.Uint32();
  if (!type || !sender) return;
  Bytes refusal;
  WireWriter w(refusal);
  w.Byte(SSH_MSG_CHANNEL_OPEN_FAILURE);
  w.Uint32(*sender);
  w.Uint32(SSH_OPEN_UNKNOWN_CHANNEL_TYPE);
  w.String("unknown channel type: " + type->substr(0, kMaxEchoedChannelTypeBytes));
  w.String("");
  SendControl(std::move(refusal));
}

void ConnectionImpl::End(Error cause) {
  if (ended_) return;
  ended_ = true;
  cause_ = std::move(cause);
  transport_->Close();
  control_.clear();
  control_bytes_ = 0;
  global_requests_.End();
  std::vector<std::shared_ptr<ChannelImpl>> channels;
  channels.swap(channels_);
  free_ids_.clear();
  for (auto& channel : channels) {
    if (channel) channel->OnConnectionEnded();
  }
  timed_requests_.clear();
  WakeWriter();
  open_room_.Notify();
  ended_event_.Notify();
  keepalive_timer_.cancel();
  window_hold_timer_.cancel();
}

std::shared_ptr<Connection> StartConnection(asio::any_io_executor executor,
                                            std::unique_ptr<Transport> transport,
                                            std::chrono::milliseconds keepalive_interval) {
  auto connection = std::make_shared<ConnectionImpl>(std::move(executor), std::move(transport),
                                                     keepalive_interval);
  connection->Start();
  // The program letting go of its last reference ends the connection, which
  // lets the reader and writer finish and free it.
  return std::shared_ptr<Connection>(connection.get(),
                                     [connection](Connection*) mutable { connection->Close(); });
}

}  // namespace dz::ssh

/*
 * Carries one channel's bytes both ways under SSH flow control, between the caller's coroutines
 * and the connection's read and write loops. The read loop feeds the On... handlers, which change
 * the state and wake whichever coroutine waits on it; each waiter then checks the state again.
 * Outgoing data is pulled: Write parks the caller's buffer and asks for a turn, and the write loop
 * calls TakeDataPacket to copy out one message at a time. Reading returns window to the server
 * through Consumed and ReturnWindow. A channel's number is released on refusal or once the
 * server's close has arrived.
 */
#include "ssh/channel.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/printable_text.h"
#include "ssh/connection.h"
#include "ssh/messages.h"

namespace dz::ssh {

namespace {

// Size of a data message's header: type, recipient channel, data length.
constexpr std::size_t kDataHeaderBytes = 9;

// Gives the reason part of the "ssh: rejected" text; a code outside the four cases keeps its
// number, so 9 gives "unknown reason 9".
std::string RejectionReason(std::uint32_t code) {
  switch (code) {
    case SSH_OPEN_ADMINISTRATIVELY_PROHIBITED:
      return "administratively prohibited";
    case SSH_OPEN_CONNECT_FAILED:
      return "connect failed";
    case SSH_OPEN_UNKNOWN_CHANNEL_TYPE:
      return "unknown channel type";
    case SSH_OPEN_RESOURCE_SHORTAGE:
      return "resource shortage";
    default:
      return Sprintf("unknown reason %d", code);
  }
}

Error Malformed(std::string_view what) { return MakeError("ssh: malformed %s message", what); }

}  // namespace

// The channel and the connection's table hold references to each other until ReleaseChannel or the
// connection's end drops the table's. The send window starts at zero, so nothing can be sent
// before the server's confirmation sets it.
ChannelImpl::ChannelImpl(std::shared_ptr<ConnectionImpl> connection, std::uint32_t local_id,
                         std::uint32_t window, std::uint32_t max_packet)
    : connection_(std::move(connection)),
      local_id_(local_id),
      max_packet_(max_packet),
      opened_(connection_->Executor()),
      write_progress_(connection_->Executor()),
      local_window_(window),
      window_tuner_(window, max_packet),
      data_arrived_(connection_->Executor()),
      requests_(connection_->Executor(), [this](bool ok) {
        // A reply after our close would name a channel the server may already reuse.
        if (close_sent_ || connection_->Ended()) return;
        Bytes reply;
        WireWriter w(reply);
        w.Byte(ok ? SSH_MSG_CHANNEL_SUCCESS : SSH_MSG_CHANNEL_FAILURE);
        w.Uint32(remote_id_);  // the server's number for the channel, not ours
        connection_->SendControl(std::move(reply));
      }) {}

asio::awaitable<Status> ChannelImpl::WaitOpened() {
  while (state_ == State::kOpening && !connection_->Ended()) co_await opened_.Wait();
  // The channel's own outcome is tested before the connection's, so a refusal is still reported as
  // such if the connection has ended since.
  if (state_ == State::kRefused) co_return open_error_;
  if (state_ == State::kOpening) co_return connection_->Cause();
  co_return Ok();
}

asio::awaitable<std::tuple<error_code, std::size_t>> ChannelImpl::ReadSome(
    asio::mutable_buffer buffer) {
  for (;;) {
    // The order of these tests matters: our own close wins over everything, while bytes already
    // received are delivered before an end of stream or a lost connection is reported.
    if (closed_by_us_) co_return std::tuple{error_code(asio::error::operation_aborted), 0};
    if (!received_.Empty()) break;
    if (remote_eof_ || remote_closed_) co_return std::tuple{error_code(asio::error::eof), 0};
    if (connection_->Ended()) {
      co_return std::tuple{error_code(asio::error::connection_aborted), 0};
    }
    // An empty buffer would never take a byte, so it returns at once instead of waiting for data.
    if (buffer.size() == 0) co_return std::tuple{error_code(), 0};
    co_await data_arrived_.Wait();
  }
  const std::size_t copied =
      received_.Take({static_cast<std::uint8_t*>(buffer.data()), buffer.size()});
  // Lowered before Consumed, because ReturnWindow passes unread_ to the tuner.
  unread_ -= copied;
  Consumed(copied);
  co_return std::tuple{error_code(), copied};
}

void ChannelImpl::Consumed(std::size_t bytes) {
  window_tuner_.OnConsumed(bytes, connection_->MeasuredRoundTrips(),
                           std::chrono::steady_clock::now());
  ReturnWindow();
}

void ChannelImpl::ReturnWindow() {
  // The window is returned in steps, which keeps adjustments rare, and only up
  // to what the tuner grants, so that data sent ahead of our reads stays
  // about one round trip of the path.
  if (!Reading() || connection_->Ended() || connection_->HoldsWindows()) return;
  const std::uint32_t add = window_tuner_.AdjustmentNow(local_window_, unread_);
  if (add == 0) return;
  Bytes adjust;
  WireWriter w(adjust);
  w.Byte(SSH_MSG_CHANNEL_WINDOW_ADJUST);
  w.Uint32(remote_id_);
  w.Uint32(add);
  local_window_ += add;
  connection_->SendControl(std::move(adjust));
  // The tuner needs to know whether what the server sends now queues.
  connection_->WantRoundTrip();
}

asio::awaitable<std::tuple<error_code, std::size_t>> ChannelImpl::Write(asio::const_buffer buffer) {
  // The writer copies straight from the caller's buffer on this channel's
  // turns, so the data waits in no queue of ours.
  pending_ = PendingWrite{static_cast<const std::uint8_t*>(buffer.data()), buffer.size(), 0};
  error_code failure;
  // An empty buffer skips the loop and succeeds with 0 bytes. On failure the count still covers
  // what was already packed into messages.
  while (pending_.sent < pending_.size) {
    if (closed_by_us_) {
      failure = asio::error::operation_aborted;
    } else if (remote_closed_) {
      failure = asio::error::broken_pipe;
    } else if (connection_->Ended()) {
      failure = asio::error::connection_aborted;
    }
    if (failure) break;
    // With no window a turn would be wasted; OnWindowAdjust wakes this loop, which then asks.
    if (remote_window_ > 0) connection_->RequestTurn(local_id_);
    co_await write_progress_.Wait();
  }
  // A turn still asked for finds nothing pending and passes.
  const std::size_t sent = pending_.sent;
  pending_ = PendingWrite{};
  co_return std::tuple{failure, sent};
}

// The server's EOF is left out on purpose: it ends only the server's sending, and our data may
// still follow.
bool ChannelImpl::Writable() const {
  return !closed_by_us_ && !remote_closed_ && !connection_->Ended();
}

bool ChannelImpl::TakeDataPacket(Bytes& packet, std::size_t max_data) {
  if (!Writable()) return false;
  // The smallest limit wins: with 100000 bytes pending, a window of 50000, a server maximum of
  // 32768 and max_data of 16384, n is 16384.
  const std::size_t n = std::min<std::uint64_t>(
      {pending_.size - pending_.sent, remote_window_,
       std::min<std::uint64_t>({remote_max_packet_, kMaxSendPacketBytes, max_data})});
  if (n == 0) return false;
  packet.resize(kDataHeaderBytes + n);
  packet[0] = SSH_MSG_CHANNEL_DATA;
  StoreBe32(packet.data() + 1, remote_id_);
  StoreBe32(packet.data() + 5, static_cast<std::uint32_t>(n));
  std::memcpy(packet.data() + kDataHeaderBytes, pending_.data + pending_.sent, n);
  pending_.sent += n;
  remote_window_ -= n;
  // With ample window and 32768-byte packets, a 40000-byte write takes 32768, asks again, then
  // takes 7232 and wakes Write to return. If the window runs out first, Write is woken too and
  // waits for an adjustment.
  if (pending_.sent < pending_.size && remote_window_ > 0) {
    connection_->RequestTurn(local_id_);
  } else {
    write_progress_.Notify();
  }
  return true;
}

void ChannelImpl::Close() {
  if (closed_by_us_) return;
  closed_by_us_ = true;
  // Unread bytes are dropped; later reads report operation_aborted. The channel keeps its number
  // until the server's close arrives in OnClose.
  received_.Clear();
  unread_ = 0;
  if (state_ == State::kOpen) SendClose();
  requests_.End();
  WakeAll();
}

asio::awaitable<std::optional<Request>> ChannelImpl::NextRequest() { return requests_.Next(); }

void ChannelImpl::SendClose() {
  if (close_sent_ || connection_->Ended()) return;
  // Shared by Close and OnClose, so at most one close message goes out. It is set before
  // SendControl, which can end the connection and call back into this channel.
  close_sent_ = true;
  Bytes close;
  WireWriter w(close);
  w.Byte(SSH_MSG_CHANNEL_CLOSE);
  w.Uint32(remote_id_);
  connection_->SendControl(std::move(close));
}

void ChannelImpl::WakeAll() {
  opened_.Notify();
  write_progress_.Notify();
  data_arrived_.Notify();
}

Status ChannelImpl::OnOpenConfirmation(WireReader& in) {
  auto sender = in.Uint32();
  auto window = in.Uint32();
  auto max_packet = in.Uint32();
  if (!sender || !window || !max_packet) return Malformed("channel open confirmation");
  if (state_ != State::kOpening) return MakeError("ssh: unexpected open confirmation");
  // With a zero packet size TakeDataPacket could never send a byte, and a Write would wait without
  // progress.
  if (*max_packet == 0) return Error("ssh: channel offers a zero packet size");
  state_ = State::kOpen;
  remote_id_ = *sender;
  remote_window_ = *window;
  remote_max_packet_ = *max_packet;
  opened_.Notify();
  return Ok();
}

Status ChannelImpl::OnOpenFailure(WireReader& in) {
  auto reason = in.Uint32();
  auto message = in.Text();
  if (!reason || !message) return Malformed("channel open failure");
  if (state_ != State::kOpening) return MakeError("ssh: unexpected open failure");
  state_ = State::kRefused;
  open_error_ =
      MakeError("ssh: rejected: %s (%s)", RejectionReason(*reason), PrintableText(*message));
  // A refused channel has no close exchange, so its number is freed here. The dispatcher holds its
  // own reference, which keeps this object alive for the lines below.
  connection_->ReleaseChannel(local_id_);
  opened_.Notify();
  return Ok();
}

Status ChannelImpl::OnWindowAdjust(WireReader& in) {
  auto add = in.Uint32();
  if (!add) return Malformed("window adjust");
  // The sum is kept in 64 bits so that it cannot wrap before the check: 4294967295 plus 1 gives
  // 4294967296, which is rejected.
  remote_window_ += *add;
  if (remote_window_ > std::numeric_limits<std::uint32_t>::max()) {
    return Error("ssh: invalid window update");
  }
  write_progress_.Notify();
  return Ok();
}

Status ChannelImpl::OnData(Bytes packet, WireReader& in) {
  auto length = in.Uint32();
  if (!length || *length != in.Remaining()) return Malformed("channel data");
  if (*length > max_packet_) return Error("ssh: channel data exceeds the maximum packet size");
  // Checked before the subtraction, which would otherwise wrap the unsigned window to a huge
  // value.
  if (*length > local_window_) return Error("ssh: remote side wrote too much");
  local_window_ -= *length;
  if (*length == 0) return Ok();
  if (!Reading()) {
    // Nobody will read it; the window is not returned either, since the channel is ending.
    return Ok();
  }
  // The data fills the end of the message, as the length check ensured: a 109-byte packet with 100
  // bytes of data begins at 9.
  const std::size_t begin = packet.size() - *length;
  received_.Append(std::move(packet), begin);
  unread_ += *length;
  data_arrived_.Notify();
  return Ok();
}

Status ChannelImpl::OnExtendedData(WireReader& in) {
  auto code = in.Uint32();
  auto data = in.String();
  if (!code || !data) return Malformed("channel extended data");
  if (data->size() > local_window_) return Error("ssh: remote side wrote too much");
  // Discarded, but counted as read so that the window reopens.
  local_window_ -= data->size();
  // unread_ stays as it is, since these bytes never enter the receive buffer.
  Consumed(data->size());
  return Ok();
}

Status ChannelImpl::OnEof() {
  // Buffered data stays readable, and ReadSome reports eof once it is drained. Reading() turns
  // false, so no more window is returned.
  remote_eof_ = true;
  data_arrived_.Notify();
  return Ok();
}

Status ChannelImpl::OnClose() {
  remote_closed_ = true;
  // Answers the server's close unless ours went out earlier. It must come before the release
  // below, after which another channel may take the number.
  SendClose();
  requests_.End();
  WakeAll();
  // Both sides have now closed: the number may be used again.
  connection_->ReleaseChannel(local_id_);
  return Ok();
}

Status ChannelImpl::OnRequest(WireReader& in) {
  auto type = in.Text();
  auto want_reply = in.Bool();
  if (!type || !want_reply) return Malformed("channel request");
  ByteView rest = in.Rest();
  // The type-specific rest is passed on unparsed, and copied because the view points into a packet
  // that does not outlive this call.
  requests_.Push(std::move(*type), *want_reply, Bytes(rest.begin(), rest.end()));
  return Ok();
}

// The connection marks itself ended before calling this, so the woken coroutines see Ended() and
// stop. No close is sent, and bytes already received can still be read.
void ChannelImpl::OnConnectionEnded() {
  requests_.End();
  WakeAll();
}

}  // namespace dz::ssh

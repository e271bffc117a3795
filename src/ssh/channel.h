#pragma once

// One channel of a connection: a byte stream with its own receive buffer and
// windows, so that a slow reader holds back only its own channel.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "ssh/client.h"
#include "ssh/connection_requests.h"
#include "ssh/receive_buffer.h"
#include "ssh/receive_window_tuner.h"
#include "ssh/wire.h"

namespace dz::ssh {

class ConnectionImpl;

// The largest data message we send, whatever the server allows.
inline constexpr std::uint32_t kMaxSendPacketBytes = 32768;

class ChannelImpl final : public Channel {
 public:
  ChannelImpl(std::shared_ptr<ConnectionImpl> connection, std::uint32_t local_id,
              std::uint32_t window, std::uint32_t max_packet);

  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override;
  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override;
  void Close() override;
  asio::awaitable<std::optional<Request>> NextRequest() override;

  // True once the server has accepted the channel.
  bool Confirmed() const { return state_ == State::kOpen; }
  // Waits for the server's answer to our open request.
  asio::awaitable<Status> WaitOpened();

  // Called by the connection's reader; an error ends the whole connection.
  Status OnOpenConfirmation(WireReader& in);
  Status OnOpenFailure(WireReader& in);
  Status OnWindowAdjust(WireReader& in);
  // `packet` is the whole message; its data is used in place, without a copy.
  Status OnData(Bytes packet, WireReader& in);
  Status OnExtendedData(WireReader& in);
  Status OnEof();
  Status OnClose();
  Status OnRequest(WireReader& in);
  // The connection has ended: pending and later calls fail.
  void OnConnectionEnded();

  // Called by the connection's writer on this channel's turn: builds in `packet`
  // the next data message of the write under way, of at most `max_data` bytes and
  // within the server's window and packet size, and asks for another turn if
  // more can follow. False when there is nothing to send.
  bool TakeDataPacket(Bytes& packet, std::size_t max_data);

  // Returns window as the tuner says, if the connection lets it; the
  // connection calls it once it no longer holds windows back.
  void ReturnWindow();

 private:
  enum class State { kOpening, kOpen, kRefused };

  // The caller's bytes of the write under way, sent up to `sent`.
  struct PendingWrite {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t sent = 0;
  };

  bool Reading() const { return !closed_by_us_ && !remote_eof_ && !remote_closed_; }
  bool Writable() const;
  void SendClose();
  // Counts `bytes` as read and returns window as the tuner says.
  void Consumed(std::size_t bytes);
  void WakeAll();

  std::shared_ptr<ConnectionImpl> connection_;
  const std::uint32_t local_id_;
  const std::uint32_t max_packet_;
  State state_ = State::kOpening;
  Error open_error_;
  Event opened_;

  std::uint32_t remote_id_ = 0;
  std::uint64_t remote_window_ = 0;  // bytes we may still send
  std::uint32_t remote_max_packet_ = 0;
  PendingWrite pending_;
  // The window grew, or the writer took the last packet it could of pending_.
  Event write_progress_;

  std::uint64_t local_window_ = 0;  // bytes the server may still send
  std::uint64_t unread_ = 0;        // received and not yet read
  ReceiveWindowTuner window_tuner_;
  ReceiveBuffer received_;
  Event data_arrived_;

  bool closed_by_us_ = false;
  bool close_sent_ = false;
  bool remote_eof_ = false;
  bool remote_closed_ = false;
  RequestQueue requests_;
};

}  // namespace dz::ssh

#pragma once

// The connection layer (RFC 4254) over an authenticated transport: one reader
// coroutine dispatches every incoming message, so channels, requests and the
// transport's rekeying all progress without anyone else reading.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "ssh/channel_turns.h"
#include "ssh/client.h"
#include "ssh/connection_requests.h"
#include "ssh/receive_window_tuner.h"
#include "ssh/round_trip_record.h"
#include "ssh/send_controller.h"
#include "ssh/transport.h"
#include "ssh/wire.h"

namespace dz::ssh {

class ChannelImpl;

// The cause Wait reports after our own Close.
inline constexpr char kConnectionClosedText[] = "ssh: connection closed";

class ConnectionImpl final : public Connection,
                             public std::enable_shared_from_this<ConnectionImpl> {
 public:
  // `keepalive_interval` as in ClientSettings; zero turns the probes off.
  ConnectionImpl(asio::any_io_executor executor, std::unique_ptr<Transport> transport,
                 std::chrono::milliseconds keepalive_interval);
  ~ConnectionImpl() override;

  asio::awaitable<Result<std::shared_ptr<Channel>>> OpenChannel(std::string type,
                                                                std::uint32_t window,
                                                                std::uint32_t max_packet) override;
  asio::awaitable<std::optional<Request>> NextGlobalRequest() override;
  asio::awaitable<Error> Wait() override;
  void Close() override;
  Algorithms NegotiatedAlgorithms() const override;
  std::string ServerVersion() const override;

  // Starts the reader, the control writer and the keepalive; called once, right
  // after construction.
  void Start();

  // Used by channels. Queues a message that must not wait for anyone (replies,
  // window adjustments, closes); queued messages go out in order, before any data.
  void SendControl(Bytes payload);
  // Asks the writer for a turn to send one data packet of channel `local_id`,
  // which it then takes with ChannelImpl::TakeDataPacket.
  void RequestTurn(std::uint32_t local_id);
  // Forgets a channel number once both sides have closed the channel.
  void ReleaseChannel(std::uint32_t local_id);
  // The round trips the timed requests measured, for the channels' windows.
  RoundTrips MeasuredRoundTrips() const;
  // Asks for a timed request soon (once none is on its way), for a fresh round trip.
  void WantRoundTrip();
  // While the base round trip is looked for anew, channels return no window,
  // so that the server's data drains from the path as ours does; they are
  // called to return it once this ends.
  bool HoldsWindows() const { return holding_windows_; }
  bool Ended() const override { return ended_; }
  const asio::any_io_executor& Executor() const { return executor_; }
  const Error& Cause() const { return cause_; }

 private:
  // Both loops take a reference to keep the connection alive while they run.
  asio::awaitable<void> ReadLoop(std::shared_ptr<ConnectionImpl> self);
  asio::awaitable<void> WriteLoop(std::shared_ptr<ConnectionImpl> self);
  // Queues the next message in the writer's order, if any: control first, then
  // one packet of the channel whose turn it is.
  Status QueueNext(Bytes& packet);
  // Why the writer cannot send data now and until when it waits for that
  // (max: until woken); kNone when it can.
  struct DataHold {
    WriterWait wait = WriterWait::kNone;
    FlowTime until = FlowTime::max();
  };
  DataHold HoldData(FlowTime now) const;
  // Queues a timed request after the data sent so far if the controller or a
  // channel wants one; true if it did.
  bool QueueTimedRequestIfDue(WriterWait wait);
  // The server answered our oldest global request.
  void OnRequestAnswered();
  // Starts or ends holding the channels' windows back as the controller says;
  // a timer ends the hold when its time is up, answers or not.
  void UpdateWindowHold();
  // Wakes the writer from any wait.
  void WakeWriter();
  // Probes a silent server and ends the connection once it stays silent too long.
  asio::awaitable<void> KeepaliveLoop(std::shared_ptr<ConnectionImpl> self);
  Status Dispatch(Bytes packet);
  Status DispatchChannelMessage(std::uint8_t type, Bytes packet);
  void RefuseChannelOpen(ByteView payload);
  void End(Error cause);

  // An open's place in line, given up when it has sent its message or when
  // its caller goes away, whichever comes first.
  struct LeaveOpenLine {
    ConnectionImpl& connection;
    std::uint64_t ticket;
    bool left = false;
    void Now();
    ~LeaveOpenLine() { Now(); }
  };

  asio::any_io_executor executor_;
  std::unique_ptr<Transport> transport_;
  // Indexed by our channel number; empty slots are free numbers.
  std::vector<std::shared_ptr<ChannelImpl>> channels_;
  std::vector<std::uint32_t> free_ids_;
  RequestQueue global_requests_;
  std::deque<Bytes> control_;
  std::size_t control_bytes_ = 0;  // the payload bytes in control_
  ChannelTurns turns_;
  // Control messages queued or channels waiting for a turn.
  Event control_ready_;
  // Channel opens waiting for their turn and for room in the control queue,
  // first in line first; woken as the queue drains.
  std::deque<std::uint64_t> open_line_;
  std::uint64_t next_open_ticket_ = 0;
  Event open_room_;
  // The writer's wait for pacing, or for an answer that may never come.
  asio::steady_timer send_timer_;
  SendController flow_;
  // Our global requests sent and not yet answered, oldest first.
  std::deque<FlowProbe> timed_requests_;
  bool timed_request_queued_ = false;  // one is in control_, not yet sent
  bool round_trip_wanted_ = false;
  // The last few answers' round trips and their jitter: a queue that stands
  // shows in all of them, a scheduling hiccup in one.
  RoundTripRecord round_trips_;
  std::uint64_t received_data_ = 0;  // channel data bytes received, for the timed requests
  bool holding_windows_ = false;
  asio::steady_timer window_hold_timer_;
  bool ended_ = false;
  Error cause_;
  Event ended_event_;
  std::chrono::milliseconds keepalive_interval_;
  std::chrono::steady_clock::time_point last_received_;
  asio::steady_timer keepalive_timer_;
};

// Starts the connection layer over an authenticated transport; keepalive probes
// as in ClientSettings (none when `keepalive_interval` is zero).
std::shared_ptr<Connection> StartConnection(asio::any_io_executor executor,
                                            std::unique_ptr<Transport> transport,
                                            std::chrono::milliseconds keepalive_interval);

}  // namespace dz::ssh

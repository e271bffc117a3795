#pragma once

// The transport behind StartTransport. One reader (the layer above, or the
// handshake) drives the key exchanges from ReadPacket; writers may be many.
// Outgoing packets are encrypted into one buffer in call order; a flush task
// of its own writes everything buffered in one stream write, so that reading
// never waits for writing (a peer that flushes before it reads would
// otherwise deadlock with us). The flush task keeps the object alive. A writer
// held by our own key exchange while nobody reads does the reading itself.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/event.h"
#include "ssh/kex_init.h"
#include "ssh/packet_reader.h"
#include "ssh/packet_writer.h"
#include "ssh/transport.h"

namespace dz::ssh {

// The error for a DISCONNECT payload (message number first).
Error DisconnectError(ByteView payload);

class TransportImpl : public std::enable_shared_from_this<TransportImpl> {
 public:
  TransportImpl(std::unique_ptr<Stream> stream, const ClientSettings& settings,
                const asio::any_io_executor& executor);
  ~TransportImpl();

  // Version exchange and the first key exchange.
  asio::awaitable<Status> Start();

  // The operations of Transport.
  asio::awaitable<Result<std::vector<std::uint8_t>>> ReadPacket();
  asio::awaitable<Status> WritePacket(std::vector<std::uint8_t> payload);
  asio::awaitable<Status> WaitForRoom();
  Status QueuePacket(ByteView payload);
  const std::vector<std::uint8_t>& SessionId() const { return session_id_; }
  Algorithms NegotiatedAlgorithms() const { return algorithms_; }
  std::string ServerVersion() const { return server_version_; }
  void Close();

 private:
  // An upper-layer packet held back while a key exchange runs; `end`, unless
  // null, receives its end offset in the output stream once it is encoded.
  struct Held {
    Bytes payload;
    std::uint64_t* end;
  };

  // Reads the server's identification line, skipping the lines before it.
  asio::awaitable<Status> ExchangeVersions();
  // The next packet of any kind, reading the stream as needed; the view lasts
  // until the next read.
  asio::awaitable<Result<ByteView>> ReadRaw();
  // The next packet for the layers above, after handling transport messages;
  // nothing when `stop_when_set` points to a value that a key exchange set.
  asio::awaitable<Result<std::optional<Bytes>>> ReadUpperPacket(const std::uint64_t* stop_when_set);
  // Encrypts `payload` into the output buffer and makes sure a flush task
  // runs; returns the packet's end offset in the output stream.
  std::uint64_t Encode(ByteView payload);
  void StartFlush();
  // Bytes queued and not yet written to the stream, held packets included.
  std::size_t Unwritten() const { return out_.size() + writing_.size() + held_bytes_; }
  static asio::awaitable<void> Flush(std::shared_ptr<TransportImpl> self);
  // Returns once the output stream has been written up to `end`.
  asio::awaitable<Status> WaitWritten(std::uint64_t end);
  asio::awaitable<void> WaitForProgress();
  void Notify();
  // Records the first failure, closes the stream and wakes every waiter.
  Error Fail(Error error);

  // Key exchange (transport_kex.cpp).
  Status SendKexInit();
  void MaybeStartRekey();
  asio::awaitable<Status> RunKeyExchange(ByteView server_kexinit);
  asio::awaitable<Result<Bytes>> ReadKexMessage(bool skip_guess);

  asio::any_io_executor executor_;
  std::unique_ptr<Stream> stream_;
  ClientSettings settings_;
  std::string server_version_;

  PacketReader reader_;
  PacketWriter writer_;
  Bytes out_;      // encoded, not yet handed to the stream
  Bytes writing_;  // in the stream write under way
  bool writer_active_ = false;
  std::uint64_t bytes_encoded_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::deque<Held> held_;
  std::size_t held_bytes_ = 0;
  bool reading_ = false;       // a coroutine is reading the stream for the layers above
  std::deque<Bytes> inbound_;  // read by a held writer, for ReadPacket
  Event progress_;
  std::optional<Error> error_;

  bool kexinit_sent_ = false;  // our KEXINIT is out and our NEWKEYS is not
  bool kex_running_ = false;   // from the server's KEXINIT to its NEWKEYS
  bool first_kex_done_ = false;
  bool strict_kex_ = false;
  KexInitMsg our_kexinit_;
  Bytes our_kexinit_payload_;
  Bytes session_id_;
  Algorithms algorithms_;
  std::uint64_t read_mark_ = 0;     // bytes read at the last key change
  std::uint64_t written_mark_ = 0;  // bytes encoded at the last key change
  std::chrono::steady_clock::time_point last_kex_;
};

}  // namespace dz::ssh

/*
 * Carries SSH packets over one stream: version exchange first, then framing, key exchange and an
 * orderly shutdown. Start must succeed before packets are read or written. One coroutine at a time
 * reads the stream, marked by reading_, and it also runs the key exchanges it meets; a writer held
 * back by an exchange takes over the reading if nobody else does it. Outgoing packets gather in
 * out_, which a single background flush empties. The first failure is kept in error_, closes the
 * stream and wakes the waiting coroutines, which then report it.
 */
#include "ssh/transport_impl.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/format.h"
#include "base/printable_text.h"
#include "base/tasks.h"
#include "ssh/messages.h"

namespace dz::ssh {
namespace {

// RFC 4253 section 4.2: the identification line is at most 255 bytes with CR LF.
constexpr std::size_t kMaxVersionLineBytes = 255;
// Lines a server may send before its identification line.
constexpr int kMaxPreambleLines = 1024;
constexpr std::size_t kVersionReadBytes = 4096;
constexpr std::size_t kReadChunkBytes = 32 * 1024;

Error ReadError(const error_code& ec) {
  if (ec == asio::error::eof) return Error("EOF");
  return Error(ec.message());
}

}  // namespace

// Expects a payload with at least its type byte, which ReadRaw ensures by rejecting empty ones;
// the fields are read from behind that byte.
Error DisconnectError(ByteView payload) {
  WireReader r(payload.subspan(1));
  auto reason = r.Uint32();
  auto text = r.Text();
  if (!reason || !text) return Error("ssh: malformed disconnect message");
  return MakeError("ssh: disconnect, reason %d: %s", *reason, PrintableText(*text));
}

TransportImpl::TransportImpl(std::unique_ptr<Stream> stream, const ClientSettings& settings,
                             const asio::any_io_executor& executor)
    : executor_(executor), stream_(std::move(stream)), settings_(settings), progress_(executor) {}

TransportImpl::~TransportImpl() { stream_->Close(); }

// Goes through Fail, so closing after an earlier failure keeps that failure as the reported error.
void TransportImpl::Close() { Fail(Error("ssh: transport closed", ErrorKind::kCancelled)); }

// Only the first error is stored; later calls return that one, whatever they pass. Held packets
// are dropped unencoded, so their writers find their end offset still 0 and return the error.
Error TransportImpl::Fail(Error error) {
  if (!error_) {
    error_ = std::move(error);
    held_.clear();
    held_bytes_ = 0;
    stream_->Close();
  }
  Notify();
  return *error_;
}

void TransportImpl::Notify() { progress_.Notify(); }

asio::awaitable<void> TransportImpl::WaitForProgress() { co_await progress_.Wait(); }

asio::awaitable<Status> TransportImpl::Start() {
  last_kex_ = std::chrono::steady_clock::now();
  // Our KEXINIT may follow our identification line at once (RFC 4253 section
  // 4.2), so both leave in one write without waiting for the server's line.
  std::string ours = settings_.client_version + "\r\n";
  out_.insert(out_.end(), ours.begin(), ours.end());
  // bytes_written_ grows by whole flushed buffers, this line included, so it has to be counted
  // here too. Otherwise WaitWritten would reach its offset before the packet had gone out.
  bytes_encoded_ += ours.size();
  if (Status s = SendKexInit(); !s) co_return Fail(s.error());
  if (Status s = co_await ExchangeVersions(); !s) co_return s;
  for (;;) {
    auto packet = co_await ReadRaw();
    if (!packet) co_return packet.error();
    std::uint8_t type = (*packet)[0];
    if (type == SSH_MSG_KEXINIT) co_return co_await RunKeyExchange(*packet);
    if (type == SSH_MSG_DISCONNECT) co_return Fail(DisconnectError(*packet));
    if (type != SSH_MSG_IGNORE && type != SSH_MSG_DEBUG) {
      co_return Fail(MakeError("ssh: unexpected message type %d before key exchange", type));
    }
  }
}

asio::awaitable<Status> TransportImpl::ExchangeVersions() {
  Bytes received;
  std::size_t line_start = 0;
  int lines = 0;
  for (;;) {
    auto nl = std::find(received.begin() + line_start, received.end(), '\n');
    if (nl != received.end()) {
      std::size_t line_end = nl - received.begin();
      // The length counts the LF: a line starting at 0 with its LF at index 254 is 255 bytes and
      // passes, with the LF at 255 it fails.
      if (line_end + 1 - line_start > kMaxVersionLineBytes) {
        co_return Fail(Error("ssh: overflow reading version string"));
      }
      std::string line(received.begin() + line_start, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line_start = line_end + 1;
      if (line.rfind("SSH-", 0) == 0) {
        server_version_ = std::move(line);
        // One read may bring the start of the packet stream along with the line; those bytes go to
        // the packet reader or they would be lost.
        reader_.Append(ByteView(received).subspan(line_start));
        TraceStep(settings_.trace.get(), "ssh version received");
        co_return Ok();
      }
      if (++lines > kMaxPreambleLines) {
        co_return Fail(Error("ssh: too many lines before the version string"));
      }
      continue;
    }
    // With 255 bytes pending and no LF among them, the finished line would be at least 256 long,
    // so there is no point in reading on.
    if (received.size() - line_start >= kMaxVersionLineBytes) {
      co_return Fail(Error("ssh: overflow reading version string"));
    }
    std::size_t have = received.size();
    received.resize(have + kVersionReadBytes);
    auto [ec, n] =
        co_await stream_->ReadSome(asio::buffer(received.data() + have, kVersionReadBytes));
    received.resize(have + n);
    // Checked before ec: if Fail closed the stream during the read, the stored reason is reported
    // rather than the read error the closing caused.
    if (error_) co_return *error_;
    if (ec) co_return Fail(ReadError(ec));
  }
}

// The view returned does not own its bytes, so ReadUpperPacket copies a payload before passing it
// on.
asio::awaitable<Result<ByteView>> TransportImpl::ReadRaw() {
  for (;;) {
    if (error_) co_return *error_;
    auto next = reader_.Next();
    if (!next) co_return Fail(next.error());
    if (*next) {
      if ((*next)->empty()) co_return Fail(Error("ssh: empty packet"));
      co_return **next;
    }
    std::span<std::uint8_t> tail = reader_.WritableTail(kReadChunkBytes);
    auto [ec, n] = co_await stream_->ReadSome(asio::buffer(tail.data(), tail.size()));
    if (error_) co_return *error_;
    if (ec) co_return Fail(ReadError(ec));
    reader_.Commit(n);
  }
}

asio::awaitable<Result<std::vector<std::uint8_t>>> TransportImpl::ReadPacket() {
  for (;;) {
    // Looked at before error_, so payloads that a held writer read ahead still reach the caller
    // after a failure, in their order.
    if (!inbound_.empty()) {
      Bytes payload = std::move(inbound_.front());
      inbound_.pop_front();
      co_return payload;
    }
    if (error_) co_return *error_;
    if (reading_) {
      // A held writer is reading for us until its key exchange is done.
      co_await WaitForProgress();
      continue;
    }
    reading_ = true;
    auto packet = co_await ReadUpperPacket(nullptr);
    reading_ = false;
    Notify();
    if (!packet) co_return packet.error();
    // The inner optional is empty only when a stop pointer was given, and here it was null.
    co_return std::move(**packet);
  }
}

asio::awaitable<Result<std::optional<Bytes>>> TransportImpl::ReadUpperPacket(
    const std::uint64_t* stop_when_set) {
  for (;;) {
    auto packet = co_await ReadRaw();
    if (!packet) co_return packet.error();
    std::uint8_t type = (*packet)[0];
    switch (type) {
      case SSH_MSG_IGNORE:
      case SSH_MSG_DEBUG:
      case SSH_MSG_UNIMPLEMENTED:
        continue;
      case SSH_MSG_DISCONNECT:
        co_return Fail(DisconnectError(*packet));
      case SSH_MSG_KEXINIT:
        if (Status s = co_await RunKeyExchange(*packet); !s) co_return s.error();
        // The exchange just finished may have released the waiting writer's packet. Without this
        // return the writer would stay in a read until the server next sent something for the
        // upper layers.
        if (stop_when_set != nullptr && *stop_when_set != 0) co_return std::optional<Bytes>();
        continue;
      default:
        break;
    }
    // KEXINIT was handled above, so this rejects 21 to 49: type 31 fails here, while 6 or 50 goes
    // up.
    if (type >= SSH_MSG_KEXINIT && type < SSH_MSG_USERAUTH_REQUEST) {
      co_return Fail(MakeError("ssh: unexpected key exchange message %d", type));
    }
    Bytes payload(packet->begin(), packet->end());
    MaybeStartRekey();
    co_return std::optional<Bytes>(std::move(payload));
  }
}

asio::awaitable<Status> TransportImpl::WritePacket(std::vector<std::uint8_t> payload) {
  if (error_) co_return *error_;
  // 0 means not encoded yet; real offsets are larger, since the version line is already counted.
  std::uint64_t end = 0;
  // A nonempty held_ also holds new packets back, so that none overtakes those queued earlier.
  if (kexinit_sent_ || !held_.empty()) {
    // Counted before the move below, which leaves payload without its bytes.
    held_bytes_ += payload.size();
    held_.push_back(Held{std::move(payload), &end});
    while (end == 0 && !error_) {
      if (reading_) {
        co_await WaitForProgress();
        continue;
      }
      // Nobody reads, so the key exchange that holds us back would never
      // finish: read for the reader, keeping what it should get.
      reading_ = true;
      auto packet = co_await ReadUpperPacket(&end);
      reading_ = false;
      Notify();
      if (packet && *packet) inbound_.push_back(std::move(**packet));
    }
    if (end == 0) co_return *error_;
  } else {
    end = Encode(payload);
    MaybeStartRekey();
  }
  co_return co_await WaitWritten(end);
}

asio::awaitable<Status> TransportImpl::WaitForRoom() {
  while (!error_ && Unwritten() >= kMaxUnwrittenBytes) co_await WaitForProgress();
  if (error_) co_return *error_;
  co_return Ok();
}

Status TransportImpl::QueuePacket(ByteView payload) {
  if (error_) return *error_;
  if (kexinit_sent_ || !held_.empty()) {
    // A null offset pointer, because nobody waits for this packet; the bytes are copied since the
    // span belongs to the caller.
    held_.push_back(Held{Bytes(payload.begin(), payload.end()), nullptr});
    held_bytes_ += payload.size();
    return Ok();
  }
  Encode(payload);
  MaybeStartRekey();
  return Ok();
}

// Returns the stream offset just past the packet: with 1000 bytes encoded before and 64 for this
// packet, 1064, which WaitWritten compares with bytes_written_.
std::uint64_t TransportImpl::Encode(ByteView payload) {
  bytes_encoded_ += writer_.Encode(payload, out_);
  StartFlush();
  return bytes_encoded_;
}

void TransportImpl::StartFlush() {
  // A running flush takes newly encoded bytes on its next pass, so a second one, which could
  // interleave writes, is not started.
  if (writer_active_ || out_.empty() || error_) return;
  writer_active_ = true;
  Spawn(executor_, Flush(shared_from_this()));
}

asio::awaitable<void> TransportImpl::Flush(std::shared_ptr<TransportImpl> self) {
  while (!self->out_.empty() && !self->error_) {
    // Packets encoded during the write land in out_, leaving the buffer being written untouched,
    // and go out together in the next pass.
    std::swap(self->out_, self->writing_);
    auto [ec, n] = co_await self->stream_->Write(asio::buffer(self->writing_));
    if (ec) {
      self->Fail(Error(ec.message()));
    } else {
      self->bytes_written_ += self->writing_.size();
    }
    self->writing_.clear();
    self->Notify();
  }
  self->writer_active_ = false;
}

// The offset is tested before the error, so a packet already written counts as sent even if the
// transport failed afterwards.
asio::awaitable<Status> TransportImpl::WaitWritten(std::uint64_t end) {
  while (bytes_written_ < end) {
    if (error_) co_return *error_;
    co_await WaitForProgress();
  }
  co_return Ok();
}

namespace {

// What StartTransport hands out: closes the transport when dropped, while the
// flush task may still hold the shared state for a moment.
class TransportHandle : public Transport {
 public:
  explicit TransportHandle(std::shared_ptr<TransportImpl> impl) : impl_(std::move(impl)) {}
  ~TransportHandle() override { impl_->Close(); }

  asio::awaitable<Result<std::vector<std::uint8_t>>> ReadPacket() override {
    // The local copy keeps the shared state alive if the handle is dropped while this coroutine is
    // suspended; the handle itself must last until the call is first awaited.
    std::shared_ptr<TransportImpl> impl = impl_;
    co_return co_await impl->ReadPacket();
  }
  asio::awaitable<Status> WritePacket(std::vector<std::uint8_t> payload) override {
    std::shared_ptr<TransportImpl> impl = impl_;
    co_return co_await impl->WritePacket(std::move(payload));
  }
  asio::awaitable<Status> WaitForRoom() override {
    std::shared_ptr<TransportImpl> impl = impl_;
    co_return co_await impl->WaitForRoom();
  }
  Status QueuePacket(ByteView payload) override { return impl_->QueuePacket(payload); }
  const std::vector<std::uint8_t>& SessionId() const override { return impl_->SessionId(); }
  Algorithms NegotiatedAlgorithms() const override { return impl_->NegotiatedAlgorithms(); }
  std::string ServerVersion() const override { return impl_->ServerVersion(); }
  void Close() override { impl_->Close(); }

 private:
  std::shared_ptr<TransportImpl> impl_;
};

}  // namespace

asio::awaitable<Result<std::unique_ptr<Transport>>> StartTransport(std::unique_ptr<Stream> stream,
                                                                   const ClientSettings& settings) {
  auto executor = co_await asio::this_coro::executor;
  auto transport = std::make_shared<TransportImpl>(std::move(stream), settings, executor);
  if (Status s = co_await transport->Start(); !s) {
    // No handle exists yet to close it, and a flush still running may keep the shared state, and
    // with it the stream, beyond this return.
    transport->Close();
    co_return s.error();
  }
  co_return std::unique_ptr<Transport>(std::make_unique<TransportHandle>(std::move(transport)));
}

}  // namespace dz::ssh

#include "transport/tls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "transport/kernel_unsent_limit.h"

namespace dz {
namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// Bytes taken from the socket at once: several full records, so that a fast
// download costs one system call per batch rather than one per record.
constexpr std::size_t kIntakeBytes = 128 * 1024;

// Whether the operation was cancelled (a time limit, say): a loop then stops
// rather than start another wait, which would end it by exception.
bool IsCancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// The BIO between OpenSSL and the transport: reads come from the intake
// buffer, writes collect in the pending buffer. Neither ever blocks.
struct TlsTransportBio {
  // The BIO keeps a plain pointer to its transport, set in the constructor, so the transport must
  // stay at one address for as long as ssl_ lives.
  static TlsTransport* Of(BIO* bio) { return static_cast<TlsTransport*>(BIO_get_data(bio)); }

  // Takes everything at once, so OpenSSL never has to retry a write. Nothing is on the wire until
  // Flush runs.
  static int Write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    std::vector<std::uint8_t>& pending = Of(bio)->pending_;
    pending.insert(pending.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + size);
    *written = size;
    return 1;
  }

  static int Read(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    TlsTransport* t = Of(bio);
    const std::size_t available = t->intake_end_ - t->intake_begin_;
    if (available == 0) {
      *read = 0;
      if (t->intake_ended_ || t->intake_error_) return 0;
      // The retry flag turns an empty intake into SSL_ERROR_WANT_READ, the callers' cue to call
      // Refill. After an end or an error of the socket it stays unset, so OpenSSL reports a
      // failure instead of asking for bytes that cannot come.
      BIO_set_retry_read(bio);
      return 0;
    }
    const std::size_t n = std::min(size, available);
    std::memcpy(data, t->intake_.data() + t->intake_begin_, n);
    t->intake_begin_ += n;
    *read = n;
    return 1;
  }

  static long Control(BIO*, int command, long, void*) {
    // OpenSSL flushes after writing; the transport sends when the call returns.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static const BIO_METHOD* Method() {
    // One method table serves all transports. It is built on first use, as each
    // BIO_get_new_index() call takes another of OpenSSL's limited type numbers.
    static const std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls transport");
      BIO_meth_set_write_ex(m, Write);
      BIO_meth_set_read_ex(m, Read);
      BIO_meth_set_ctrl(m, Control);
      BIO_meth_set_create(m, Create);
      return std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)>(m, BIO_meth_free);
    }();
    return method.get();
  }
};

TlsTransport::TlsTransport(std::shared_ptr<asio::ssl::context> context,
                           asio::ip::tcp::socket socket)
    : context_(std::move(context)),
      socket_(std::move(socket)),
      ssl_(SSL_new(context_->native_handle())),
      intake_(kIntakeBytes),
      refilled_(socket_.get_executor()),
      flushed_(socket_.get_executor()) {
  if (ssl_ == nullptr) throw std::bad_alloc();
  BIO* bio = BIO_new(TlsTransportBio::Method());
  if (bio == nullptr) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_connect_state(ssl_);
  LimitKernelUnsentBytes(socket_);
}

TlsTransport::~TlsTransport() { SSL_free(ssl_); }

error_code TlsTransport::Failure(int result) {
  // Asked before the error queue is emptied, because SSL_get_error looks at that queue to tell the
  // kinds apart.
  const int kind = SSL_get_error(ssl_, result);
  if (kind == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  // The socket's own error says more than what OpenSSL makes of the missing input, so it goes
  // first.
  if (intake_error_) return intake_error_;
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  // The connection ended without the server's close_notify.
  if ((kind == SSL_ERROR_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
      (kind == SSL_ERROR_SYSCALL && first == 0 && intake_ended_)) {
    return asio::ssl::error::stream_truncated;
  }
  if (first == 0) return asio::ssl::error::unspecified_system_error;
  return error_code(static_cast<int>(first), asio::error::get_ssl_category());
}

asio::awaitable<void> TlsTransport::Refill() {
  refilling_ = true;
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(intake_), kAsTuple);
  refilling_ = false;
  intake_begin_ = 0;
  intake_end_ = n;
  // A cancelled read is the caller's choice, not the connection's state: the
  // next read starts afresh (a closed transport says so itself).
  if (ec == asio::error::eof) {
    intake_ended_ = true;
  } else if (ec && ec != asio::error::operation_aborted) {
    intake_error_ = ec;
  }
  NotifyRefilled();
}

void TlsTransport::NotifyRefilled() {
  if (!refill_awaited_) return;
  refill_awaited_ = false;
  refilled_.Notify();
}

asio::awaitable<void> TlsTransport::ServeWriteWantingRead() {
  if (refilling_) {
    // The reader's batch is coming.
    refill_awaited_ = true;
    co_await refilled_.Wait();
  } else if (intake_begin_ == intake_end_) {
    co_await Refill();
  }
  TakeIntakeIntoHeld();
}

void TlsTransport::TakeIntakeIntoHeld() {
  std::uint8_t buffer[16 * 1024];
  while (!read_error_) {
    std::size_t n = 0;
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_, buffer, sizeof buffer, &n);
    if (result != 1) {
      if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) read_error_ = Failure(result);
      return;
    }
    held_.insert(held_.end(), buffer, buffer + n);
  }
}

asio::awaitable<error_code> TlsTransport::Flush() {
  for (;;) {
    if (write_error_) co_return write_error_;
    if (flushing_) {
      co_await flushed_.Wait();
      if (IsCancelled(co_await asio::this_coro::cancellation_state))
        co_return asio::error::operation_aborted;
      continue;
    }
    if (pending_.empty()) co_return error_code{};
    flushing_ = true;
    std::swap(pending_, sending_);
    auto [ec, n] = co_await WriteWithinUnsentCap(socket_, asio::buffer(sending_));
    sending_.clear();
    flushing_ = false;
    flushed_.Notify();
    if (ec) write_error_ = ec;
  }
}

void TlsTransport::SendWithoutWaiting() {
  if (write_error_) return;
  error_code ec;
  socket_.non_blocking(true, ec);
  const std::size_t n = ec ? 0 : socket_.write_some(asio::buffer(pending_), ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    write_error_ = ec;
    return;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

asio::awaitable<error_code> TlsTransport::Handshake() {
  for (;;) {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    // The reason is taken before the alert goes out: while the flush waits,
    // other OpenSSL users on this thread may change the thread's error queue.
    const bool wants_read = result != 1 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ;
    const error_code failure = result == 1 || wants_read ? error_code{} : Failure(result);
    const error_code flushed = co_await Flush();
    if (failure) co_return failure;
    if (flushed) co_return flushed;
    if (result == 1) co_return error_code{};
    co_await Refill();
    if (IsCancelled(co_await asio::this_coro::cancellation_state))
      co_return asio::error::operation_aborted;
  }
}

asio::awaitable<std::tuple<error_code, std::size_t>> TlsTransport::ReadSome(
    asio::mutable_buffer buffer) {
  auto* out = static_cast<std::uint8_t*>(buffer.data());
  for (;;) {
    if (closed_) co_return std::tuple{error_code(asio::error::operation_aborted), std::size_t{0}};
    if (!held_.empty()) {
      const std::size_t n = std::min(buffer.size(), held_.size());
      std::memcpy(out, held_.data(), n);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
      co_return std::tuple{error_code{}, n};
    }
    std::size_t total = 0;
    while (total < buffer.size() && !read_error_) {
      std::size_t n = 0;
      ERR_clear_error();
      const int result = SSL_read_ex(ssl_, out + total, buffer.size() - total, &n);
      if (result == 1) {
        total += n;
      } else {
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) read_error_ = Failure(result);
        break;
      }
    }
    // A write waiting for the handshake may go on now.
    NotifyRefilled();
    // Reading may have made something to send (an alert, a key update's
    // answer, a renegotiation's hello). Data read is not held back for it:
    // what the socket does not take at once goes with the next write, or
    // before the next read that has to wait anyway.
    const bool delivers = total > 0 || buffer.size() == 0;
    if (!pending_.empty() && !flushing_) {
      if (delivers) {
        SendWithoutWaiting();
      } else {
        co_await Flush();
      }
    }
    // Bytes that came before a failure are delivered first.
    if (delivers) co_return std::tuple{error_code{}, total};
    if (read_error_) co_return std::tuple{read_error_, std::size_t{0}};
    if (refilling_) {
      // A write's handshake is reading: its batch is ours too.
      refill_awaited_ = true;
      co_await refilled_.Wait();
    } else {
      co_await Refill();
    }
    if (IsCancelled(co_await asio::this_coro::cancellation_state)) {
      co_return std::tuple{error_code(asio::error::operation_aborted), std::size_t{0}};
    }
  }
}

asio::awaitable<std::tuple<error_code, std::size_t>> TlsTransport::Write(
    asio::const_buffer buffer) {
  if (closed_) co_return std::tuple{error_code(asio::error::operation_aborted), std::size_t{0}};
  if (write_error_) co_return std::tuple{write_error_, std::size_t{0}};
  // A write that a handshake holds up is tried again with the same
  // arguments, as OpenSSL requires.
  while (buffer.size() > 0) {
    // During a handshake SSL_write reads the server's records itself, and
    // fails on application data among them: what the reader has not taken
    // yet (in the intake, or decrypted beyond its last buffer) goes through
    // SSL_read first.
    if (SSL_in_init(ssl_) && (intake_begin_ != intake_end_ || SSL_pending(ssl_) > 0)) {
      TakeIntakeIntoHeld();
    }
    std::size_t written = 0;
    ERR_clear_error();
    const int result = SSL_write_ex(ssl_, buffer.data(), buffer.size(), &written);
    if (result == 1) break;
    if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
      write_error_ = Failure(result);
      co_return std::tuple{write_error_, std::size_t{0}};
    }
    // The handshake's own records go first; the server answers them.
    if (error_code ec = co_await Flush()) co_return std::tuple{ec, std::size_t{0}};
    // A handshake that needs the server's records cannot end without them.
    if (read_error_) {
      write_error_ = read_error_;
      co_return std::tuple{write_error_, std::size_t{0}};
    }
    co_await ServeWriteWantingRead();
    if (IsCancelled(co_await asio::this_coro::cancellation_state)) {
      // Another write would not repeat these arguments: the stream is lost.
      write_error_ = asio::error::operation_aborted;
      co_return std::tuple{write_error_, std::size_t{0}};
    }
  }
  error_code ec = co_await Flush();
  co_return std::tuple{ec, ec ? std::size_t{0} : buffer.size()};
}

void TlsTransport::Close() {
  closed_ = true;
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  refilled_.Notify();
  flushed_.Notify();
}

}  // namespace dz

#pragma once

// TLS over a TCP socket, driven by the program rather than by a stream adapter,
// so that the data path costs few system calls: OpenSSL reads its records from
// one large batch per socket read, and everything one write encrypts (every
// record of a batch of frames) leaves in one socket write.

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/event.h"
#include "base/stream.h"

namespace dz {

class TlsTransport final : public Stream {
 public:
  // `context` holds the trust and verification settings; the session's own
  // settings (the server's name) go on NativeHandle() before Handshake().
  TlsTransport(std::shared_ptr<asio::ssl::context> context, asio::ip::tcp::socket socket);
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  SSL* NativeHandle() { return ssl_; }

  // Runs the client's handshake. Fails with OpenSSL's first error (ssl
  // category), asio::ssl::error::stream_truncated when the server ends the
  // connection, or the socket's error.
  asio::awaitable<error_code> Handshake();

  // Reads at least one byte, as many as arrived up to the buffer's size. Ends
  // with asio::error::eof after the server's close_notify and with
  // asio::ssl::error::stream_truncated when the connection ends without one.
  asio::awaitable<std::tuple<error_code, std::size_t>> ReadSome(
      asio::mutable_buffer buffer) override;
  // Encrypts all of `buffer` and sends the records in one write (more only
  // when the socket takes less at once).
  asio::awaitable<std::tuple<error_code, std::size_t>> Write(asio::const_buffer buffer) override;
  void Close() override;

 private:
  friend struct TlsTransportBio;

  // The error an OpenSSL call that returned `result` stands for.
  error_code Failure(int result);
  // Reads the next batch from the socket for OpenSSL to take.
  asio::awaitable<void> Refill();
  // Serves a write that OpenSSL cannot finish before the server's next
  // handshake records (a renegotiation): waits for the reader's next batch,
  // or, with no refill under way and nothing left unread, reads one; then
  // takes what is there with TakeIntakeIntoHeld.
  asio::awaitable<void> ServeWriteWantingRead();
  // Lets SSL_read take what the intake holds, keeping the data in held_ for
  // ReadSome: during a handshake application data may come before the
  // server's records, and only SSL_read may take it (SSL_write fails on it).
  void TakeIntakeIntoHeld();
  // Wakes a write or a read waiting in refilled_.
  void NotifyRefilled();
  // Sends what OpenSSL has written, and waits for a send already under way.
  asio::awaitable<error_code> Flush();
  // Sends as much of what OpenSSL has written as the socket takes at once;
  // only when no send is under way.
  void SendWithoutWaiting();

  std::shared_ptr<asio::ssl::context> context_;
  asio::ip::tcp::socket socket_;
  SSL* ssl_ = nullptr;

  // Bytes read from the socket that OpenSSL has not taken: intake_[begin, end).
  std::vector<std::uint8_t> intake_;
  std::size_t intake_begin_ = 0;
  std::size_t intake_end_ = 0;
  bool intake_ended_ = false;  // the socket read its end
  error_code intake_error_;    // the socket's read failed
  error_code read_error_;
  bool refilling_ = false;
  bool refill_awaited_ = false;
  Event refilled_;  // notified when a refill ends or ReadSome took records
  // Application data that a write's handshake decrypted, for ReadSome.
  std::vector<std::uint8_t> held_;

  // Records OpenSSL has written, waiting for the socket; `sending_` is on its way.
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> sending_;
  bool flushing_ = false;
  Event flushed_;  // notified whenever a send ends
  error_code write_error_;
  bool closed_ = false;
};

}  // namespace dz

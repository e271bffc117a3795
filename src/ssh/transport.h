#pragma once

// The SSH transport layer (RFC 4253): version exchange, binary packet protocol,
// key exchange and rekeying. The connection layer sees only whole, decrypted
// payloads in order.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/stream.h"
#include "ssh/client.h"

namespace dz::ssh {

// What WaitForRoom lets queue up in the transport before the stream takes it.
inline constexpr std::size_t kMaxUnwrittenBytes = 32 * 1024;

class Transport {
 public:
  virtual ~Transport() = default;

  // The next payload for the layers above. Key exchange messages, IGNORE, DEBUG and
  // UNIMPLEMENTED are handled here; DISCONNECT and every transport failure end the
  // transport with an error (the text "EOF" when the peer closed the stream).
  virtual asio::awaitable<Result<std::vector<std::uint8_t>>> ReadPacket() = 0;

  // Sends `payload` as one packet, in call order; while a key exchange is under
  // way, packets of the layers above wait for it to finish.
  virtual asio::awaitable<Status> WritePacket(std::vector<std::uint8_t> payload) = 0;

  // Returns once the packets queued and not yet written to the stream hold fewer
  // than kMaxUnwrittenBytes, or fails once the transport has failed. A writer
  // that waits for room before choosing its next packet keeps what it cannot
  // reorder any more small.
  virtual asio::awaitable<Status> WaitForRoom() = 0;

  // Queues `payload` as one packet after every packet before it, without waiting
  // for the write; fails once the transport has failed.
  virtual Status QueuePacket(std::span<const std::uint8_t> payload) = 0;

  // The exchange hash of the first key exchange (RFC 4253 section 7.2).
  virtual const std::vector<std::uint8_t>& SessionId() const = 0;
  virtual Algorithms NegotiatedAlgorithms() const = 0;
  virtual std::string ServerVersion() const = 0;

  // Closes the stream; pending reads and writes fail.
  virtual void Close() = 0;
};

// Version exchange and first key exchange over `stream`, with the host key
// checked by settings.host_key_check. Errors are returned without the
// "ssh: handshake failed: " prefix; Handshake adds it.
asio::awaitable<Result<std::unique_ptr<Transport>>> StartTransport(
    std::unique_ptr<Stream> stream, const ClientSettings& settings);

}  // namespace dz::ssh

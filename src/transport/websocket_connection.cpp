#include "transport/websocket_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>

#include "base/utf8.h"
#include "transport/websocket_error.h"
#include "transport/websocket_frame.h"

namespace dz {
namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// Bytes read from the transport at once; larger payload remainders are read
// straight into the message.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// Largest step by which a message grows while its payload arrives, so that a
// frame that announces a huge length costs memory only as its bytes come in.
constexpr std::size_t kMaxDirectReadBytes = 1024 * 1024;
// Largest message we assemble: an SSH packet is at most 256 KiB, and one
// message carries one write of the SSH layer.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// Time allowed for writing a pong or close reply, waiting for the writer included.
constexpr std::chrono::seconds kControlReplyLimit{1};

constexpr char kClosedText[] = "use of closed network connection";
constexpr char kCloseSentText[] = "websocket: close sent";
constexpr char kMessageTooBigText[] = "message larger than 1 MiB";
constexpr char kNoRandomText[] = "websocket: no random source";

bool IsValidReceivedCloseCode(int code) {
  switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
    case 1014:
      return true;
    default:
      return code >= 3000 && code <= 4999;
  }
}

// What is wrong with a frame header for a client, or empty. `in_message` says
// whether a fragmented data message is under way.
std::string HeaderProblems(const FrameHeader& h, bool in_message) {
  std::string problems;
  auto add = [&](const std::string& p) {
    if (!problems.empty()) problems += ", ";
    problems += p;
  };
  if (h.rsv & 0x40) add("RSV1 set");
  if (h.rsv & 0x20) add("RSV2 set");
  if (h.rsv & 0x10) add("RSV3 set");
  switch (static_cast<WsOpcode>(h.opcode)) {
    case WsOpcode::kClose:
    case WsOpcode::kPing:
    case WsOpcode::kPong:
      if (h.length > kMaxControlPayloadBytes) add("len > 125 for control");
      if (!h.fin) add("FIN not set on control");
      break;
    case WsOpcode::kText:
    case WsOpcode::kBinary:
      if (in_message) add("data before FIN");
      break;
    case WsOpcode::kContinuation:
      if (!in_message) add("continuation after FIN");
      break;
    default:
      add("bad opcode " + std::to_string(h.opcode));
  }
  if (h.masked) add("bad MASK");
  return problems;
}

bool IsEndOfStream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

struct WebSocketConnection::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, std::unique_ptr<Stream> t, std::string already_read,
        RandomFill random)
      : transport(std::move(t)), executor(std::move(ex)), write_lock(executor, 1), keys(random) {
    in.resize(std::max(kReadBufferBytes, already_read.size()));
    std::memcpy(in.data(), already_read.data(), already_read.size());
    in_end = already_read.size();
  }

  std::unique_ptr<Stream> transport;
  asio::any_io_executor executor;
  bool closed = false;

  // Reading side: bytes received and not yet parsed are in[in_begin, in_end).
  std::vector<std::uint8_t> in;
  std::size_t in_begin = 0;
  std::size_t in_end = 0;
  error_code read_error;

  // Writing side: one writer at a time holds the lock (a full one-slot channel).
  asio::experimental::channel<void(error_code)> write_lock;
  std::vector<std::uint8_t> out;
  MaskKeySource keys;
  error_code write_error;

  std::size_t Buffered() const { return in_end - in_begin; }

  void Shutdown() {
    if (closed) return;
    closed = true;
    transport->Close();
    write_lock.cancel();
  }

  // The error a failed transport read stands for.
  error_code ReadFailure(const error_code& ec) const {
    if (closed) return WebSocketError(kClosedText);
    if (IsEndOfStream(ec)) return WebSocketError(CloseErrorText(kCloseAbnormal, "unexpected EOF"));
    return ec;
  }

  // Waits until at least `n` bytes are buffered.
  asio::awaitable<error_code> Fill(std::size_t n) {
    while (Buffered() < n) {
      if (in_begin > 0) {
        std::memmove(in.data(), in.data() + in_begin, Buffered());
        in_end -= in_begin;
        in_begin = 0;
      }
      auto [ec, got] =
          co_await transport->ReadSome(asio::buffer(in.data() + in_end, in.size() - in_end));
      if (ec) co_return ReadFailure(ec);
      in_end += got;
    }
    co_return error_code{};
  }

  // Appends `length` payload bytes to `message`.
  asio::awaitable<error_code> ReadPayload(std::uint64_t length,
                                          std::vector<std::uint8_t>& message) {
    const std::size_t from_buffer =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, Buffered()));
    message.insert(message.end(), in.begin() + in_begin, in.begin() + in_begin + from_buffer);
    in_begin += from_buffer;
    std::uint64_t remaining = length - from_buffer;
    while (remaining > 0) {
      if (remaining < kReadBufferBytes) {
        if (error_code ec = co_await Fill(static_cast<std::size_t>(remaining))) co_return ec;
        message.insert(message.end(), in.begin() + in_begin, in.begin() + in_begin + remaining);
        in_begin += remaining;
        break;
      }
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kMaxDirectReadBytes));
      const std::size_t at = message.size();
      message.resize(at + step);
      for (std::size_t filled = 0; filled < step;) {
        auto [ec, got] =
            co_await transport->ReadSome(asio::buffer(message.data() + at + filled, step - filled));
        filled += got;
        if (ec) {
          message.resize(at + filled);
          co_return ReadFailure(ec);
        }
      }
      remaining -= step;
    }
    co_return error_code{};
  }

  // Holds the writer's lock while `build` fills the output and one transport
  // write sends it; `writing` turns true once the bytes are on their way. A
  // `build` that fails (no masking key) ends writing for good.
  template <typename Build>
  asio::awaitable<error_code> WriteLocked(Build build, bool* writing) {
    // A free lock is taken on the spot: waiting through the loop would cost
    // every small message a trip round it before its bytes go out.
    if (!write_lock.try_send(error_code{})) {
      auto [lock_ec] = co_await write_lock.async_send(error_code{}, kAsTuple);
      if (lock_ec) co_return closed ? WebSocketError(kClosedText) : lock_ec;
    }
    struct Unlock {
      State* s;
      ~Unlock() {
        s->write_lock.try_receive([](error_code) {});
      }
    } unlock{this};
    if (closed) co_return WebSocketError(kClosedText);
    if (write_error) co_return write_error;
    out.clear();
    if (!build(out)) {
      write_error = WebSocketError(kNoRandomText);
      co_return write_error;
    }
    if (writing != nullptr) *writing = true;
    auto [ec, n] = co_await transport->Write(asio::buffer(out));
    if (ec) {
      write_error = closed ? WebSocketError(kClosedText) : ec;
      co_return write_error;
    }
    co_return error_code{};
  }

  // Sends a control frame within kControlReplyLimit. A reply that cannot get to
  // the writer in time is dropped; one cut off while being written leaves the
  // stream unusable, so the connection is closed.
  asio::awaitable<void> WriteControl(WsOpcode opcode, std::vector<std::uint8_t> payload) {
    using namespace asio::experimental::awaitable_operators;
    bool writing = false;
    asio::steady_timer timer(executor, kControlReplyLimit);
    auto build = [&](std::vector<std::uint8_t>& frames) {
      return AppendControlFrame(frames, opcode, payload.data(), payload.size(), keys);
    };
    auto outcome = co_await (WriteLocked(build, &writing) || timer.async_wait(kAsTuple));
    if (outcome.index() == 1 && writing) Shutdown();
    if (opcode == WsOpcode::kClose && !write_error) write_error = WebSocketError(kCloseSentText);
  }

  // Ends reading with `ec` for good.
  error_code FailRead(error_code ec) {
    read_error = ec;
    return ec;
  }

  // Sends a close frame with `code` and `problem` and ends reading with the problem.
  asio::awaitable<error_code> FailWithClose(int code, std::string problem) {
    const std::size_t text_bytes = std::min(problem.size(), kMaxControlPayloadBytes - 2);
    std::vector<std::uint8_t> payload(2 + text_bytes);
    payload[0] = static_cast<std::uint8_t>(code >> 8);
    payload[1] = static_cast<std::uint8_t>(code & 0xff);
    std::memcpy(payload.data() + 2, problem.data(), text_bytes);
    co_await WriteControl(WsOpcode::kClose, std::move(payload));
    co_return FailRead(WebSocketError("websocket: " + problem));
  }

  asio::awaitable<error_code> ProtocolError(std::string problem) {
    return FailWithClose(kCloseProtocolError, std::move(problem));
  }

  // Answers a close frame and returns the close error it stands for.
  asio::awaitable<error_code> HandleClose(const std::vector<std::uint8_t>& payload) {
    int code = kCloseNoStatus;
    std::string reason;
    if (payload.size() >= 2) {
      code = (payload[0] << 8) | payload[1];
      if (!IsValidReceivedCloseCode(code)) {
        co_return co_await ProtocolError("bad close code " + std::to_string(code));
      }
      reason.assign(payload.begin() + 2, payload.end());
      if (!IsValidUtf8(reason)) {
        co_return co_await ProtocolError("invalid utf8 payload in close frame");
      }
    }
    std::vector<std::uint8_t> reply;
    if (code != kCloseNoStatus) {
      reply = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xff)};
    }
    co_await WriteControl(WsOpcode::kClose, std::move(reply));
    co_return FailRead(WebSocketError(CloseErrorText(code, reason)));
  }

  asio::awaitable<std::tuple<error_code, WsMessageType>> ReadMessage(
      std::vector<std::uint8_t>& message) {
    auto self = shared_from_this();
    message.clear();
    if (closed && !read_error) read_error = WebSocketError(kClosedText);
    if (read_error) co_return std::tuple{read_error, WsMessageType::kBinary};
    bool in_message = false;
    WsMessageType type = WsMessageType::kBinary;
    for (;;) {
      std::optional<FrameHeader> header;
      while (!(header = ParseFrameHeader(in.data() + in_begin, Buffered()))) {
        if (error_code ec = co_await Fill(Buffered() + 1)) co_return std::tuple{FailRead(ec), type};
      }
      const FrameHeader h = *header;
      in_begin += h.header_bytes;
      if (std::string problems = HeaderProblems(h, in_message); !problems.empty()) {
        co_return std::tuple{co_await ProtocolError(problems), type};
      }
      const auto opcode = static_cast<WsOpcode>(h.opcode);
      if (opcode == WsOpcode::kClose || opcode == WsOpcode::kPing || opcode == WsOpcode::kPong) {
        std::vector<std::uint8_t> payload;
        if (error_code ec = co_await ReadPayload(h.length, payload)) {
          co_return std::tuple{FailRead(ec), type};
        }
        if (opcode == WsOpcode::kPing) co_await WriteControl(WsOpcode::kPong, std::move(payload));
        if (opcode == WsOpcode::kClose) co_return std::tuple{co_await HandleClose(payload), type};
        continue;
      }
      if (opcode != WsOpcode::kContinuation) {
        type = opcode == WsOpcode::kText ? WsMessageType::kText : WsMessageType::kBinary;
        in_message = true;
      }
      if (h.length > kMaxMessageBytes - message.size()) {
        co_return std::tuple{co_await FailWithClose(kCloseMessageTooBig, kMessageTooBigText), type};
      }
      if (error_code ec = co_await ReadPayload(h.length, message)) {
        co_return std::tuple{FailRead(ec), type};
      }
      if (h.fin) co_return std::tuple{error_code{}, type};
    }
  }

  asio::awaitable<error_code> WriteMessage(WsMessageType type, asio::const_buffer data) {
    auto self = shared_from_this();
    if (closed) co_return WebSocketError(kClosedText);
    const auto opcode = type == WsMessageType::kText ? WsOpcode::kText : WsOpcode::kBinary;
    const auto* bytes = static_cast<const std::uint8_t*>(data.data());
    co_return co_await WriteLocked(
        [&](std::vector<std::uint8_t>& frames) {
          return AppendMessageFrames(frames, opcode, bytes, data.size(), keys);
        },
        nullptr);
  }
};

WebSocketConnection::WebSocketConnection(asio::any_io_executor executor,
                                         std::unique_ptr<Stream> transport,
                                         std::string already_read, RandomFill random)
    : state_(std::make_shared<State>(std::move(executor), std::move(transport),
                                     std::move(already_read), random)) {}

WebSocketConnection::~WebSocketConnection() { state_->Shutdown(); }

asio::awaitable<std::tuple<error_code, WsMessageType>> WebSocketConnection::ReadMessage(
    std::vector<std::uint8_t>& message) {
  return state_->ReadMessage(message);
}

asio::awaitable<error_code> WebSocketConnection::WriteMessage(WsMessageType type,
                                                              asio::const_buffer data) {
  return state_->WriteMessage(type, data);
}

void WebSocketConnection::Close() { state_->Shutdown(); }

}  // namespace dz

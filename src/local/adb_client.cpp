/*
 * Talks to the local ADB server, one request per TCP connection. The public calls build a request
 * text and pass it to Request, which frames it, dials, starts the server if allowed, and reads one
 * whole answer. They then decide what a refusal or a missing server means for them, so the same
 * reply can be an error for one call and a plain result for another. The client keeps no
 * connection or other changing state between calls.
 */
#include "local/adb_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/off_loop.h"
#include "base/printable_text.h"
#include "local/adb_protocol.h"
#include "local/process.h"

namespace dz::local {
namespace {

using asio::ip::tcp;

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool HasWindowsProgramExtension(const std::string& path) {
  return path.size() >= 4 &&
         (EndsWith(path, ".exe") || EndsWith(path, ".cmd") || EndsWith(path, ".bat"));
}

std::string TrimSpace(const std::string& s) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  // Text of nothing but white space returns early; past that check find_last_not_of must find a
  // character, so the length cannot wrap. For " ab\n" first is 1, the last match is 2, and the
  // length is 2.
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// "localhost" as the system resolves it: the IPv4 loopback first, then IPv6.
asio::awaitable<std::tuple<error_code, tcp::socket>> DialLocalhost(std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  error_code first_error;
  // An array, not a braced list: GCC 12 mishandles initializer lists in coroutines.
  const std::array<asio::ip::address, 2> addresses = {asio::ip::address_v4::loopback(),
                                                      asio::ip::address_v6::loopback()};
  for (const auto& address : addresses) {
    // Each address gets a fresh socket, so the IPv6 attempt does not inherit one opened for IPv4.
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(tcp::endpoint(address, port),
                                              asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return std::make_tuple(error_code(), std::move(socket));
    // When both attempts fail, the IPv4 error is the one reported.
    if (!first_error) first_error = ec;
  }
  co_return std::make_tuple(first_error, tcp::socket(executor));
}

// The error for an answer that could not be read, named by how far it got.
Error AnswerError(const std::string& text, std::string_view received, const Error& cause) {
  // The bytes received so far pick the wording: less than a full status, a FAIL whose reason was
  // cut short, or any other status. The caller must pass only bytes that really arrived.
  if (received.size() < kAdbStatusBytes) {
    return MakeError("reading the adb server's answer to %q: %s", text, cause);
  }
  if (received.substr(0, kAdbStatusBytes) == kAdbFailStatus) {
    return MakeError("reading the adb server's refusal of %q: %s", text, cause);
  }
  return MakeError("reading the adb server's reply to %q: %s", text, cause);
}

// A FAIL answer: the request and the server's reason.
Error RefusalError(const std::string& text, const std::string& message) {
  return MakeError("adb server refused %q: %s", text, PrintableText(message));
}

}  // namespace

Result<AdbClient> NewAdbClient(const std::string& adb_path, Platform platform,
                               std::uint16_t server_port) {
  struct stat st;
  if (::stat(adb_path.c_str(), &st) != 0) {
    return MakeError("invalid adb executable %q: %s", adb_path, std::strerror(errno));
  }
  // stat follows symbolic links, so a link to a regular file is accepted and a directory is not.
  // The platform argument, not the build, picks the second test.
  const bool accepted = S_ISREG(st.st_mode) &&
                        (platform == Platform::kWindows ? HasWindowsProgramExtension(adb_path)
                                                        : ::access(adb_path.c_str(), X_OK) == 0);
  if (!accepted) return MakeError("invalid adb executable %q", adb_path);
  return AdbClient(adb_path, server_port);
}

asio::awaitable<Status> AdbClient::Connect(std::string host, int port) {
  // Named, not a temporary inside co_await: GCC 12 may destroy such temporaries twice.
  std::string text = Sprintf("host:connect:%s:%d", host, port);
  // With kStartServer a server that stays unreachable comes back as an error, never as kNoServer,
  // so only kFail needs a check before the text is read.
  auto reply = co_await Request(text, WhenDown::kStartServer);
  if (!reply) co_return reply.error();
  if (reply->status == Reply::Status::kFail) co_return RefusalError(text, reply->message);
  // An answer that is not FAIL does not yet mean the device is connected; the message text decides
  // that.
  co_return CheckAdbConnectReply(Sprintf("%s:%d", host, port), reply->message);
}

asio::awaitable<Status> AdbClient::Disconnect(std::string host, int port) {
  std::string text = Sprintf("host:disconnect:%s:%d", host, port);
  auto reply = co_await Request(text, WhenDown::kReport);
  if (!reply) co_return reply.error();
  // kNoServer falls through to success along with kOkay, and the server's text is not looked at.
  if (reply->status == Reply::Status::kFail) co_return RefusalError(text, reply->message);
  co_return Ok();
}

asio::awaitable<Result<AdbDeviceState>> AdbClient::DeviceState(std::string serial) {
  std::string text = Sprintf("host-serial:%s:get-state", serial);
  auto reply = co_await Request(text, WhenDown::kReport);
  // Only a failed exchange is an error here. A missing server and an unknown serial are both
  // ordinary states, so a caller that polls can tell them from a broken connection.
  if (!reply) co_return reply.error();
  AdbDeviceState state;
  switch (reply->status) {
    case Reply::Status::kNoServer:
      break;
    case Reply::Status::kFail:
      // The server refuses the request for a serial it does not know.
      state.presence = AdbDeviceState::Presence::kNotListed;
      break;
    case Reply::Status::kOkay:
      state.presence = AdbDeviceState::Presence::kListed;
      state.state = std::move(reply->message);
      break;
  }
  co_return state;
}

asio::awaitable<Status> AdbClient::StartServer() {
  // Named, not a temporary inside co_await, and the argument list built outside
  // the coroutine body: GCC 12 destroys such temporaries twice.
  std::function<ProcessResult()> start = [path = adb_path_, port = server_port_] {
    return RunProcess(path, {"-L", Sprintf("tcp:localhost:%d", port), "start-server"},
                      CaptureOutput::kStdoutAndStderr);
  };
  ProcessResult run = co_await RunOffLoop<ProcessResult>(std::move(start));
  if (!run.status) {
    co_return MakeError("starting the adb server failed: %s: %s", run.status.error(),
                        TrimSpace(run.output));
  }
  co_return Ok();
}

asio::awaitable<Result<AdbClient::Reply>> AdbClient::Request(std::string text, WhenDown when_down) {
  // 1. The framing is checked before the server is contacted.
  auto framed = EncodeAdbRequest(text);
  if (!framed) co_return framed.error();

  // 2. Connect, starting the server (once) when nobody listens.
  auto [dial_error, socket] = co_await DialLocalhost(server_port_);
  // Any dial error, not just a refused connection, counts as no server for a caller that asked for
  // kReport. This is the one place that returns a default Reply.
  if (dial_error && when_down == WhenDown::kReport) co_return Reply{};
  if (dial_error) {
    Status started = co_await StartServer();
    if (!started) co_return started.error();
    // The second dial replaces both the error and the unusable socket from the first. It is the
    // last attempt: a failure now is returned, so a server that never listens cannot cause a loop
    // of starts.
    std::tie(dial_error, socket) = co_await DialLocalhost(server_port_);
    if (dial_error) {
      co_return MakeError("connecting to the adb server at localhost:%d: %s", server_port_,
                          dial_error.message());
    }
  }

  // 3. Send the request.
  auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(*framed),
                                                           asio::as_tuple(asio::use_awaitable));
  if (write_error) {
    co_return MakeError("sending adb request %q: %s", text, write_error.message());
  }

  // 4. Read the answer: status, length, message.
  std::string answer;
  // AdbAnswerMissing says how many bytes to read next, so nothing past the answer is awaited. An
  // empty answer lacks 8 bytes; once "OKAY000c" is in, 12 more are missing; after those the result
  // is 0 and the loop ends.
  for (;;) {
    const Result<std::size_t> missing = AdbAnswerMissing(answer);
    if (!missing) co_return AnswerError(text, answer, missing.error());
    if (*missing == 0) break;
    const std::size_t at = answer.size();
    answer.resize(at + *missing);
    auto [read_error, got] = co_await asio::async_read(
        socket, asio::buffer(answer.data() + at, *missing), asio::as_tuple(asio::use_awaitable));
    if (read_error) {
      // The buffer was grown before the read, so the part that was not filled must be cut off or
      // AnswerError would take it for received data. If 3 of the first 8 bytes came, the size goes
      // back to 3.
      answer.resize(at + got);
      co_return AnswerError(text, answer, Error(read_error.message()));
    }
  }

  // 5. What the answer says is the caller's to examine.
  const AdbAnswer read = ReadAdbAnswer(answer);
  // The message is copied into the reply because `answer` ends with this coroutine.
  co_return Reply{read.refused ? Reply::Status::kFail : Reply::Status::kOkay,
                  std::string(read.message)};
}

}  // namespace dz::local

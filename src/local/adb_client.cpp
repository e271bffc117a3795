/*
 * Validates an adb executable and talks to the local ADB server over TCP, one connection for each
 * request. A request is framed first, then the server is dialled, and only if dialling fails is it
 * started through the executable and dialled once more. The answer is read as a status and a
 * length-prefixed message, which together decide the result. Failures come back as error values
 * that name the step. The coroutines read the client's members, so the client must outlive them.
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
#include "local/adb_protocol.h"
#include "local/process.h"

namespace dz::local {
namespace {

using asio::ip::tcp;

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The comparison is exact, so "adb.exe" passes and "adb.EXE" does not.
bool HasWindowsProgramExtension(const std::string& path) {
  return path.size() >= 4 &&
         (EndsWith(path, ".exe") || EndsWith(path, ".cmd") || EndsWith(path, ".bat"));
}

std::string TrimSpace(const std::string& s) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const std::size_t first = s.find_first_not_of(kSpace);
  // Text of blanks alone must leave here, because npos is no valid start for substr.
  if (first == std::string::npos) return "";
  // For " a b\n" the first kept index is 1 and the last is 3, so three characters, "a b", remain.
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
    // Each address gets a fresh socket, since connecting opens the socket for one address family
    // and an IPv4 socket cannot then dial IPv6.
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(tcp::endpoint(address, port),
                                              asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return std::make_tuple(error_code(), std::move(socket));
    // The IPv4 error is the one reported when both addresses fail; the IPv6 error is dropped.
    if (!first_error) first_error = ec;
  }
  // The tuple needs a socket even on failure; this one is unconnected and must not be used.
  co_return std::make_tuple(first_error, tcp::socket(executor));
}

// Reads one message: a length field, then up to kAdbMaxMessageBytes bytes.
asio::awaitable<Result<std::string>> ReadMessage(tcp::socket& socket) {
  // async_read completes without error only when the buffer is full, so n equals kAdbLengthBytes
  // once ec has been checked.
  std::array<char, kAdbLengthBytes> field;
  auto [ec, n] =
      co_await asio::async_read(socket, asio::buffer(field), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Error(ec.message());
  auto length = ParseAdbLength(std::string_view(field.data(), n));
  if (!length) co_return length.error();
  // The parsed length is already capped, which bounds this allocation whatever the server sends. A
  // length of zero gives an empty buffer, and the read then completes at once with an empty
  // message.
  std::string message(*length, '\0');
  auto [read_error, got] =
      co_await asio::async_read(socket, asio::buffer(message), asio::as_tuple(asio::use_awaitable));
  if (read_error) co_return Error(read_error.message());
  co_return message;
}

}  // namespace

Result<AdbClient> NewAdbClient(const std::string& adb_path, Platform platform,
                               std::uint16_t server_port) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted. A failure here carries
  // the system's reason, while a file of the wrong kind gets the shorter error below.
  if (::stat(adb_path.c_str(), &st) != 0) {
    return MakeError("invalid adb executable %q: %s", adb_path, std::strerror(errno));
  }
  const bool accepted = S_ISREG(st.st_mode) &&
                        (platform == Platform::kWindows ? HasWindowsProgramExtension(adb_path)
                                                        : ::access(adb_path.c_str(), X_OK) == 0);
  if (!accepted) return MakeError("invalid adb executable %q", adb_path);
  return AdbClient(adb_path, server_port);
}

asio::awaitable<Status> AdbClient::Connect(std::string host, int port) {
  // Named, not a temporary inside co_await: GCC 12 may destroy such temporaries twice.
  std::string text = Sprintf("host:connect:%s:%d", host, port);
  co_return co_await Request(std::move(text));
}

// The lambda holds copies of the path and port, so the work done off the loop never touches this
// object. Both output streams are captured because the error text quotes them, trimmed, after the
// process status.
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

asio::awaitable<Status> AdbClient::Request(std::string text) {
  // 1. The framing is checked before the server is contacted.
  auto framed = EncodeAdbRequest(text);
  if (!framed) co_return framed.error();

  // 2. Connect, starting the server (once) when nobody listens.
  auto [dial_error, socket] = co_await DialLocalhost(server_port_);
  // Any dial error leads here, not just a refused connection. A failed start is returned as it is,
  // without a second dial.
  if (dial_error) {
    Status started = co_await StartServer();
    if (!started) co_return started;
    // Assigning through tie moves the newly connected socket over the unconnected one, so the
    // steps below use a single variable in both cases.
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

  // 4. Read the status.
  std::array<char, kAdbStatusBytes> status;
  auto [status_error, got] =
      co_await asio::async_read(socket, asio::buffer(status), asio::as_tuple(asio::use_awaitable));
  if (status_error) {
    co_return MakeError("reading the adb server's answer to %q: %s", text, status_error.message());
  }

  // 5. A refusal carries the server's reason.
  auto message = co_await ReadMessage(socket);
  if (std::string_view(status.data(), status.size()) == kAdbFailStatus) {
    if (!message) {
      co_return MakeError("reading the adb server's refusal of %q: %s", text, message.error());
    }
    co_return MakeError("adb server refused %q: %s", text, *message);
  }

  // 6. Acceptance: the message must be readable; its content is not examined.
  if (!message) {
    co_return MakeError("reading the adb server's reply to %q: %s", text, message.error());
  }
  co_return Ok();
}

}  // namespace dz::local

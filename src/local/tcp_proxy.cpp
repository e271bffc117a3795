/*
 * Listens on a local IPv4 address and hands each accepted socket to the channel bridge. Start
 * turns the Remote into an endpoint, opens, binds and listens in the caller's thread, so those
 * errors are returned directly, and only then spawns listenNet. That coroutine runs the shared
 * accept loop, whose serve step calls accept for each connection. The coroutines hold a shared
 * pointer to the proxy while they run.
 */
#include "local/tcp_proxy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "base/tasks.h"
#include "local/accept_loop.h"
#include "local/channel_bridge.h"
#include "local/listener_port.h"
#include "local/socket_stream.h"

namespace dz::local {
namespace {

using asio::ip::tcp;

// An error naming the listen step; the system error's text is its cause.
Error ListenError(const std::string& address, const char* step, const error_code& ec) {
  // Only a taken address gets a kind of its own, which IsAddressInUse asks for; a refused
  // privileged port, for example, is kOther.
  const ErrorKind kind =
      ec == asio::error::address_in_use ? ErrorKind::kAddressInUse : ErrorKind::kOther;
  return Error("listen tcp4 " + address + ": " + step + ": " + ec.message(),
               Error(ec.message(), kind));
}

// The IPv4 address to listen on; "localhost" is the loopback address and an
// empty host every address. Host names are not looked up, so the loop never
// blocks on a resolver.
Result<tcp::endpoint> ListenEndpoint(const Remote& remote) {
  const std::string address = remote.Local();
  std::uint16_t port = 0;
  const std::string& p = remote.LocalPort;
  // The whole text must be a number that fits 16 bits: "8080" passes, "80x" stops before the end,
  // "65536" is out of range and "-1" is no unsigned number. "0" passes too, and lets the system
  // pick a free port at bind.
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size()) {
    return Error("listen tcp4 " + address + ": invalid port");
  }
  if (remote.LocalHost.empty()) return tcp::endpoint(asio::ip::address_v4::any(), port);
  if (remote.LocalHost == "localhost") return tcp::endpoint(asio::ip::address_v4::loopback(), port);
  error_code parse_error;
  auto host = asio::ip::make_address_v4(remote.LocalHost, parse_error);
  if (parse_error) return Error("listen tcp4 " + address + ": no IPv4 address for host");
  return tcp::endpoint(host, port);
}

}  // namespace

// The remote's text goes into the logger's name before the remote is moved into its member. Index
// 0 gives "proxy#1:".
TCPProxy::TCPProxy(const Logger& logger, GetSSHConn ssh, int index, Remote remote)
    : logger_(logger.Fork("proxy#%d:%s", index + 1, remote.String())),
      ssh_(std::move(ssh)),
      id_(index + 1),
      remote_(std::move(remote)) {}

// The proxy must be owned by a shared pointer, as here: shared_from_this in the coroutines throws
// without one.
std::shared_ptr<TCPProxy> NewTCPProxy(const Logger& logger, GetSSHConn ssh, int index,
                                      Remote remote) {
  return std::make_shared<TCPProxy>(logger, std::move(ssh), index, std::move(remote));
}

bool IsAddressInUse(const Error& start_error) {
  return start_error.Kind() == ErrorKind::kAddressInUse;
}

Status TCPProxy::Start(std::shared_ptr<RunContext> ctx) {
  logger_->Debugf("Starting proxy %s", remote_.String());
  auto endpoint = ListenEndpoint(remote_);
  if (!endpoint) return MakeError("%s: %w", logger_->Prefix(), endpoint.error());

  // Until the loop is spawned this is the only reference, so an early return destroys the acceptor
  // and thereby closes its socket.
  auto listener = std::make_shared<tcp::acceptor>(ctx->Executor());
  const std::string address = remote_.Local();
  error_code ec;
  listener->open(tcp::v4(), ec);
  if (ec) {
    return MakeError("%s: %w", logger_->Prefix(), ListenError(address, "socket", ec));
  }
  // Has its place between open, which creates the socket, and bind, which takes the port.
  ClaimListenerPort(*listener);
  listener->bind(*endpoint, ec);
  if (ec) {
    return MakeError("%s: %w", logger_->Prefix(), ListenError(address, "bind", ec));
  }
  listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return MakeError("%s: %w", logger_->Prefix(), ListenError(address, "listen", ec));
  }
  Spawn(ctx->Executor(), listenNet(ctx, std::move(listener)));
  return Ok();
}

asio::awaitable<void> TCPProxy::listenNet(std::shared_ptr<RunContext> ctx,
                                          std::shared_ptr<tcp::acceptor> listener) {
  auto self = shared_from_this();
  logger_->Debugf("Listening");
  AcceptLoopSteps<tcp> steps;
  steps.serve = [self](tcp::socket conn) { return self->accept(std::move(conn)); };
  // The step shares ownership of the acceptor, so it is still there to be closed whenever the loop
  // calls this.
  steps.close = [self, listener] {
    error_code ignored;
    listener->close(ignored);
    self->logger_->Debugf("Listennet Closed due to done context");
  };
  steps.ended_line = "TunnelProxy listener has closed";
  co_await RunAcceptLoop(ctx, listener, *logger_, steps);
}

asio::awaitable<void> TCPProxy::accept(tcp::socket conn) {
  auto self = shared_from_this();
  error_code ignored;
  // Small writes of interactive tools must not wait for more data.
  conn.set_option(tcp::no_delay(true), ignored);
  // fetch_add returns the value before the addition, so the first connection is conn#1; the atomic
  // keeps numbers distinct when handlers run at the same time.
  const std::int64_t number = count_.fetch_add(1) + 1;
  // Named, not temporaries inside co_await: GCC 12 may destroy such temporaries twice.
  std::unique_ptr<Stream> local = std::make_unique<TcpStream>(std::move(conn));
  std::shared_ptr<Logger> log = logger_->Fork("conn#%d", number);
  co_await BridgeConnection(std::move(local), std::move(log), ssh_, ChannelOpenLines::kVerbose);
}

}  // namespace dz::local
